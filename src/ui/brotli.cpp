/*
 * Decompresses a whole Brotli stream into one string. All input is given to the decoder at once,
 * and the output is drained through a fixed 16 KiB buffer until the decoder reports success or an
 * error.
 */
#include "ui/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace brelqadin {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return fail("brotli: out of memory");

  std::string out;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t avail_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto r =
        BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Whatever this round produced is appended before the result is checked, so the last piece of
    // a successful stream is kept.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was handed over at the start, so a request for more input means the stream ended
    // early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
    return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
  }
}

}  // namespace brelqadin
