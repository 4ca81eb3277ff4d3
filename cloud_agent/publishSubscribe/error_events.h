// Error events of the user interface for the VORSK and BRANVIK-QX40 brands, reshaped into the
// cloud's error format.
#pragma once

// 1 critical (the whole number before the code's first "." is 5 or less), 0 not.
int GetErrorType(const char* code);

// Drops the keys the cloud does not take, puts in the agent's brand id, classifies the error and
// moves its value into "errorDetails", then hands the text to storeOrPublishMsg. A text that
// does not parse whole, or whose "error" member is over 499 characters of JSON, goes on
// unchanged. Returns 0.
int frameErrorMsg(const char* text);
