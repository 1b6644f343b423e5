// The two encryption methods of payload texts. The mode text (KMOD=) picks
// one: a mode beginning with "_" is the "_xx_yy" method, any other the
// cipher/hash method. Both wrap the message in a salted frame
// salt1 + "!" + message + "!" + salt2 and hand over base64 text. The services
// keep no state and may be called from any thread; an empty result is their
// only failure signal.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

// Raised to the caller where the formats demand an error instead of an empty
// result ("String Key may not be empty", damaged compressed data).
class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cipher/hash method. Mode: cipher_hash_saltlength_passes; fewer than two
// fields mean AES_SHA256_10_0, two fields get _10_0. One pass always. The
// sender refuses (empty result) a frame longer than the 189 bytes a receiver
// decodes from the 255 characters it reads.
std::string EncryptText(std::string_view message, std::string_view keyText, std::string_view mode);
std::string DecryptText(std::string_view received, std::string_view keyText, std::string_view mode);

// "_xx_yy" method: IDEA in ECB with 16-bit words low byte first, 1 + yy nested
// base64 layers. Throws PayloadError("String Key may not be empty") when a
// pass needs the key and the key text is empty.
std::string EncryptTextIdea(std::string_view message, std::string_view keyText, std::string_view mode);
std::string DecryptTextIdea(std::string_view received, std::string_view keyText, std::string_view mode);

// One "_xx_yy" layer without its base64: IDEA in ECB under the first 16
// bytes of the key text (zero-padded), key and data read as 16-bit words low
// byte first; a last incomplete block is completed with zero bytes, so the
// result is a multiple of 8 bytes. Throws PayloadError for an empty key text.
std::string IdeaEcbLowByteFirst(std::string_view data, std::string_view keyText, bool encrypt);

// The frame helpers both methods use. `Frame` draws two salts for salt length
// s; `Unframe` trims codes 0..32 at both ends, requires at least three
// "!"-separated pieces whose first and last are s/2..s long, and returns the
// pieces between them joined again with "!" (empty on any other shape).
std::string Frame(std::string_view message, size_t s);
std::string Unframe(std::string_view text, size_t s);
