// A look at the TLS files before a connect: Paho reports a missing, unreadable or mismatched
// file only as a failed connect, and such files mean that provisioning has to bring new ones.
#pragma once

#include <string>

namespace mqtt {

// True when the root CA file holds at least one certificate, the device certificate file a
// certificate and the key file a private key that belongs to that certificate (all PEM).
bool tlsCredentialsUsable(const std::string& rootCaPath, const std::string& certificatePath,
                          const std::string& privateKeyPath);

} // namespace mqtt
