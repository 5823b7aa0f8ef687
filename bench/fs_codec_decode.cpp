// Page decoding speed of the three codecs of compressed files on text-like pages, against zlib's own
// uncompress of the same bytes (the reference). Bytes per second count uncompressed output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "QAR/fsLZIS.h"
#include "QAR/fsLZSS.h"
#include "tests/support/SampleData.h"

namespace {

// Each benchmark compresses the same page once, before its timed loop, and then decodes that one
// result over and over into a buffer allocated beforehand, so neither compression nor allocation
// is measured. The length n that the encoder reports ties the two halves together: the decoder is
// told to read that many bytes, and the ratio counter is n over the page size, so 0.5 means packed
// to half.
constexpr uint32_t kPage = 0x8000;

const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = TestSupport::TextLikeBytes(kPage);
    return page;
}

void BM_DecodeZlibReference(benchmark::State& state) {
    std::vector<uint8_t> packed(compressBound(kPage)), out(kPage);
    uLongf n = packed.size();
    compress2(packed.data(), &n, Page().data(), kPage, Z_DEFAULT_COMPRESSION);
    for (auto _ : state) {
        uLongf length = out.size();
        if (uncompress(out.data(), &length, packed.data(), n) != Z_OK) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
    state.counters["ratio"] = double(n) / kPage;
}

void BM_DecodeLZSS(benchmark::State& state) {
    // Room for nine bits per input byte and two bytes more: 32768 * 9 >> 3 is 36864, so 36866
    // bytes.
    std::vector<uint8_t> packed((kPage * 9 >> 3) + 2), out(kPage);
    uint32_t n = 0;
    QAR::LZSSEncode(Page().data(), kPage, packed.data(), uint32_t(packed.size()), QAR::kLZSSDefaultParameter, n);
    for (auto _ : state) {
        uint32_t length = 0;
        if (!QAR::LZSSDecode(packed.data(), n, out.data(), kPage, QAR::kLZSSDefaultParameter, length))
            state.SkipWithError("LZSS failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
    state.counters["ratio"] = double(n) / kPage;
}

void BM_DecodeLZIS(benchmark::State& state) {
    std::vector<uint8_t> packed(4 * kPage / 3 + 218), out(kPage);
    QAR::LZISMethod m{};
    // The argument 1, 2 or 3 picks settings that only the encoder takes; LZISDecode is called
    // alike in all three runs, which differ in the stream it reads.
    QAR::GetLZISMethod(int(state.range(0)), m);
    uint32_t n = 0;
    QAR::LZISEncode(Page().data(), kPage, packed.data(), uint32_t(packed.size()), m.chainLog, m.niceLength,
                    m.lazyLimit, n);
    for (auto _ : state) {
        uint32_t length = 0;
        if (!QAR::LZISDecode(packed.data(), n, out.data(), kPage, length)) state.SkipWithError("LZIS failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPage);
    state.counters["ratio"] = double(n) / kPage;
}

}  // namespace

BENCHMARK(BM_DecodeZlibReference);
BENCHMARK(BM_DecodeLZSS);
BENCHMARK(BM_DecodeLZIS)->Arg(1)->Arg(2)->Arg(3);
