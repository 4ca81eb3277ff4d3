/*
 * Copies a text while replacing each token value it finds with a fixed mask. withoutAccessToken
 * finds the key name, locateValue bounds the value behind it, and the search resumes after that
 * value. The rest is copied unchanged, so {"accessToken":"ab12"} becomes {"accessToken":"***"}.
 */
#include "publishSubscribe/log_redact.h"

#include <algorithm>
#include <cctype>

namespace {

// Must stay lower case, as only the characters of the searched text are lowered.
constexpr std::string_view keyName = "accesstoken";
constexpr std::string_view mask = "***";

size_t findKey(std::string_view text, size_t from)
{
    auto lower = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), keyName.begin(),
                             keyName.end(), lower);
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

size_t skipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Where the value's characters begin and end, when a value follows the key at `at`.
bool locateValue(std::string_view text, size_t at, size_t& begin, size_t& end)
{
    if (text.substr(at, 2) == "\\\"")
        at += 2;
    else if (at < text.size() && text[at] == '"')
        ++at;
    at = skipBlanks(text, at);
    if (at >= text.size() || text[at] != ':')
        return false;
    at = skipBlanks(text, at + 1);
    if (text.substr(at, 2) == "\\\"") { // a string inside an escaped JSON text
        begin = at + 2;
        end = text.find("\\\"", begin);
    } else if (at < text.size() && text[at] == '"') {
        begin = at + 1;
        // A backslash skips the character after it, so an escaped quote does not end the value.
        end = begin;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
    } else {
        begin = at;
        end = text.find_first_of(",}] \t\r\n", begin);
    }
    // A missing end mark gives npos and a final backslash steps one past the end; either way the
    // value is masked up to the end of the text.
    end = std::min(end, text.size());
    return true;
}

} // namespace

std::string withoutAccessToken(std::string_view text)
{
    std::string out;
    size_t copied = 0;
    size_t at = 0;
    while ((at = findKey(text, at)) != std::string_view::npos) {
        size_t begin = 0;
        size_t end = 0;
        at += keyName.size();
        if (!locateValue(text, at, begin, end))
            continue;
        out.append(text.substr(copied, begin - copied));
        out.append(mask);
        copied = end;
        at = end;
    }
    out.append(text.substr(copied));
    return out;
}
