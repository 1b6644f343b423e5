/*
 * Packs text into a zlib stream carried as base64, and unpacks it again with a size cap and
 * uniform line ends. Failures of zlib surface as PayloadError.
 */
#include "payload/compression.h"

#include <zlib.h>

#include "payload/base64.h"
#include "payload/encryption.h"

std::string CompressText(std::string_view text) {
  // compressBound is the worst case, so one compress2 call is enough; it then overwrites size with
  // the real length.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw PayloadError("compression error");
  out.resize(size);
  return Base64Encode(out);
}

namespace {
std::string Inflate(std::string_view data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw PayloadError("decompression error");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
    // Tested after each chunk, so out may pass the cap by up to one buffer before the error code
    // ends the loop.
    if (out.size() > kMaxInflatedBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    // Spare output space shows that inflate stopped for lack of input. With a full buffer, output
    // may still be pending, so another round is made.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input ended before the stream did
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw PayloadError("damaged compressed data");
  return out;
}
}  // namespace

std::string DecompressText(std::string_view text) {
  if (text.empty()) return "";
  const std::string raw = Inflate(Base64DecodeLenient(text));
  std::string out;
  out.reserve(raw.size() + 1);
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      // A CR LF pair counts as one line end: "a\r\n\rb" becomes "a\n\nb\n".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}
