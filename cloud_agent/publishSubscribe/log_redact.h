// Job texts carry the upload job's access token; this is what of them may reach the log.
#pragma once

#include <string>
#include <string_view>

// The text with the value of every "accesstoken" key (any case, also inside an escaped JSON
// text) replaced by "***".
std::string withoutAccessToken(std::string_view text);
