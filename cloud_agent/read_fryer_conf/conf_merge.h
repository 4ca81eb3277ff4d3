// Merge of a configuration package's fryer.conf into the gateway's own, by a table of keys.
#pragma once

constexpr int confParamCount = 24;

// The keys the merge takes over; the index is the parameter id.
extern const char* const strStringParams[confParamCount];

// Merges every table key of the new file into the current one, in file order. 1 done (also
// when the new file cannot be opened), 0 when rewriting the current file failed.
int changeSettings(const char* newPath, const char* currentPath);
// Sets the key's line of the current file to key + value, or appends it. 1 done or value
// skipped, 0 when a file could not be opened or written.
int replace_line_in_conf_file(const char* currentPath, int id, const char* value);
// 1 when the value may be merged, 0 when it is skipped.
int checkParameterValid(int id, const char* value);
