/*
 * Turns a serial number into a hexadecimal token with AES-128 in CBC mode. The serial is padded in
 * front to 16 or 32 bytes, and that one block supplies the data, the key and the initialisation
 * vector. The token is emptied first, so a caller that finds "" knows the encryption failed.
 */
#include "publishSubscribe/device_token.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

constexpr size_t aesBlock = 16;

// A positive start that leaves fewer than 16 bytes falls back to 0. The default -16 gives 16 in a
// 32-byte block and 0 in a 16-byte one.
size_t startIn(int start, size_t length)
{
    size_t offset = start < 0 ? length - static_cast<size_t>(-start) : static_cast<size_t>(start);
    return offset + aesBlock <= length ? offset : 0;
}

} // namespace

void getDeviceToken(const char* serialNumber, char* token, const DeviceTokenSetting& setting)
{
    token[0] = '\0';
    std::string serial(serialNumber != nullptr ? serialNumber : "");
    size_t blockLength = serial.size() > aesBlock ? 2 * aesBlock : aesBlock;
    if (serial.size() > blockLength)
        serial.resize(blockLength);
    // A 12-character serial gets four fill characters in front, one of 20 gets twelve, and one
    // over 32 keeps its first 32 characters.
    std::string block(blockLength - serial.size(), setting.fillCharacter);
    block += serial;

    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    const unsigned char* key = bytes + startIn(setting.keyStart, blockLength);
    const unsigned char* iv = bytes + startIn(setting.ivStart, blockLength);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
    unsigned char cipher[2 * aesBlock + aesBlock];
    int written = 0;
    int finalWritten = 0;
    // Cipher padding is off as the block is already a multiple of 16; a padding block would make
    // the token outgrow its 65 bytes.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1
        || EVP_EncryptUpdate(context.get(), cipher, &written, bytes, static_cast<int>(blockLength)) != 1
        || EVP_EncryptFinal_ex(context.get(), cipher + written, &finalWritten) != 1)
        return;
    static const char hex[] = "0123456789ABCDEF";
    size_t total = static_cast<size_t>(written + finalWritten);
    for (size_t i = 0; i < total; ++i) {
        token[2 * i] = hex[cipher[i] >> 4];
        token[2 * i + 1] = hex[cipher[i] & 0x0F];
    }
    token[2 * total] = '\0';
    OPENSSL_cleanse(cipher, sizeof cipher);
}
