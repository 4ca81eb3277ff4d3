/*
 * Sends the stored rows to the cloud as one batch and deletes them once the upload has succeeded.
 * readAndPublishLogDb drives the steps: count the rows, dump the table, pack the dump, upload the
 * archive, then hand the first count to delPublishedRecords. A failure at any step before the
 * delete leaves the table as it was, so the same rows go again with a later batch.
 */
#include "publishSubscribe/batch_upload.h"

#include "curl_filedownload/file_sink.h"
#include "curl_filedownload/http_transport.h"
#include "log.h"
#include "netw_Monitor/net_probe.h"
#include "publishSubscribe/agent_paths.h"
#include "publishSubscribe/device_config.h"
#include "run_tool.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t firstCountSize = 112640;
constexpr size_t countSize = 2048;
constexpr size_t replyPieceLimit = 8192;
constexpr long batchTimeoutSeconds = 60;

std::string storePath()
{
    return agentPath(paths::logDb);
}

// The rows of AWS_TABLE as the sqlite3 tool counts them; a failed count reads as 0.
int countRows(const std::string& command, size_t size)
{
    // The buffer starts zeroed, so a command that writes nothing leaves an empty string, which
    // atoi reads as 0.
    std::vector<char> output(size);
    CMD(command.c_str(), output.data(), output.size());
    return std::atoi(output.data());
}

std::string countCommand()
{
    return "sqlite3 " + storePath() + " \"select count() from AWS_TABLE\"";
}

long long fileSize(const std::string& path)
{
    struct stat info {};
    // A missing file reads as 0, the same as an empty one.
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void runStatement(const char* statement)
{
    std::string command = "sqlite3 " + storePath() + " \"" + statement + "\"";
    char unused[countSize];
    CMD(command.c_str(), unused, sizeof unused);
}

} // namespace

size_t write_resp(const char*, size_t size, size_t count)
{
    size_t length = size * count;
    // 8192 bytes still pass; 8193 give 0, which the caller sees as a length that does not match.
    if (length > replyPieceLimit) {
        LOG_ERROR("Not enough memory to get certificates");
        return 0;
    }
    return length;
}

int uplaodbatchmodedata(const char* address)
{
    // The query may carry a credential.
    LOG_INFO("URL to upload batch mode log to cloud:[%s]", http::urlForLog(address).c_str());
    http::Transport* transport = http::transport();
    if (transport == nullptr) {
        LOG_ERROR("CURL INIT FAILED");
        return -1;
    }
    http::FileSource source(agentPath(batchpaths::archive));
    http::Request request;
    request.url = address;
    request.headers = {"Content-Type: application/json"};
    request.timeoutSeconds = batchTimeoutSeconds;
    source.attachTo(request);
    // Set after attachTo, so POST stands whatever method the source may have put in the request.
    request.method = "POST";
    http::Reply reply;
    // An archive that cannot be opened sends no request: the code is -1 and the function returns
    // -1.
    int code = source.isOpen() ? transport->perform(request,
                                                    [](std::string_view piece) {
                                                        return write_resp(piece.data(), 1, piece.size()) == piece.size();
                                                    },
                                                    reply)
                               : -1;
    if (code == http::noHandle) {
        LOG_ERROR("CURL INIT FAILED");
        return -1;
    }
    // Only a batch the cloud took counts as sent: any other answer keeps every row.
    if (code != 0 || reply.status < 200 || reply.status > 299) {
        LOG_ERROR("cURL Perform failed to upload batchmode file..");
        LOG_ERROR("batch transfer result %d, HTTP status %ld", code, reply.status);
        return -1;
    }
    LOG_INFO("Perform success..");
    return 0;
}

void delPublishedRecords(int firstCount)
{
    LOG_INFO("Entered into delPublishedRecords...");
    // The delete goes by _rowid_, so it relies on the ids running from 1 without gaps. With
    // firstCount 100, a new count of 103 deletes ids 1 to 100 and keeps the three newer rows; a
    // new count of 80 gives -20 and deletes nothing. A recount that fails reads as 0, which also
    // gives a negative difference and keeps the rows.
    int newCount = countRows(countCommand(), countSize);
    int difference = newCount - firstCount;
    LOG_INFO("New response=%d,First response=%d,oldCurrentRecordsDif=%d\n", newCount, firstCount, difference);
    if (difference < 0) {
        // The size purge ran during the batch: the first rows are no longer those sent.
        LOG_WARN("rows were purged during the batch; none deleted, they go again with the next batch");
    } else if (difference > 0) {
        LOG_INFO("Delete the previous logs");
        runStatement(("DELETE FROM AWS_TABLE WHERE _rowid_<=" + std::to_string(firstCount)).c_str());
    } else {
        LOG_INFO("Delete all logs");
        // All the batch's rows; an event stored since the count is no row of the batch.
        runStatement(("DELETE FROM AWS_TABLE WHERE _rowid_<=" + std::to_string(firstCount)).c_str());
    }
    // Runs even when no row was deleted. It shrinks the file, and in a table without an INTEGER
    // PRIMARY KEY it may renumber the row ids.
    runStatement("VACUUM");
    int remaining = countRows(countCommand(), countSize);
    LOG_INFO("remaining messages in Db =%d\n", remaining);
}

void readAndPublishLogDb()
{
    std::string command = "sqlite3 " + storePath() + "  \"select count() from AWS_TABLE\"";
    LOG_INFO("sqlBuf=%s", command.c_str());
    // The count must come before the dump. A row stored between the two is then in the dump but
    // above the count, so it stays and is sent again; in the reverse order a row that was not
    // dumped could be deleted as sent.
    int firstCount = countRows(command, firstCountSize);

    std::string dump = agentPath(batchpaths::dump);
    std::string archive = agentPath(batchpaths::archive);
    std::string dumpCommand = "sqlite3 " + storePath() + " \"select * from AWS_TABLE\" > " + dump;
    char unused[countSize];
    int dumped = CMD(dumpCommand.c_str(), unused, sizeof unused);
    long long size = fileSize(dump);
    LOG_INFO("filesize=%lld", size);
    // A dump cut short (the tool met a lock or an error) must not be sent: the rows it lacks would
    // be deleted as sent.
    if (dumped != 0) {
        LOG_ERROR("the store could not be dumped whole (%d); nothing sent, every row kept", dumped);
        unlink(dump.c_str());
        return;
    }
    if (size == 0) {
        LOG_INFO("no data avaialable in db .......");
        unlink(dump.c_str());
        return;
    }
    std::string folder = dump.substr(0, dump.rfind('/'));
    // An archive left by an earlier run would pass the existence test below as the new one, so it
    // goes first.
    unlink(archive.c_str());
    // With -C the archive holds the bare file name without its folders; that name must match the
    // last part of batchpaths::dump.
    runTool({"tar", "czf", archive.c_str(), "-C", folder.c_str(), "logdbbkp.txt"});
    LOG_INFO("tar file is created...");
    if (access(archive.c_str(), F_OK) != 0) {
        LOG_ERROR("no batch archive; nothing sent");
        return;
    }
    LOG_INFO("removing logdbbkp.txt....");
    unlink(dump.c_str());
    LOG_INFO("upload log.db started");
    int result = uplaodbatchmodedata(batchUploadUrl);
    // Removed after a failed upload too: the next batch is built afresh from the store.
    unlink(archive.c_str());
    if (result == 0) {
        LOG_INFO("uploaded batch data successfully :[%d]\n", result);
        delPublishedRecords(firstCount);
    }
}
