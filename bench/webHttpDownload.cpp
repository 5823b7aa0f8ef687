// A 16 MB download from a loopback server into a memory block that starts small and grows with
// every piece, as a script's download does; in bytes per second. The reference is the same body
// read by the platform transfer into a sink that keeps nothing: what the network and curl cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Http/httpTransfer.h"
#include "QAR/memBlock.h"
#include "VYK/App/webHttp.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

constexpr uint32_t kBodySize = 16u << 20;

TestSupport::LoopbackHttpServer& Server() {
    static TestSupport::LoopbackHttpServer* server = [] {
        auto* s = new TestSupport::LoopbackHttpServer();  // lives until the process ends
        s->Answer("/big", TestSupport::LoopbackHttpServer::Ok(std::string(kBodySize, 'd')));
        return s;
    }();
    return *server;
}

void Download16MB(benchmark::State& state) {
    const std::string url = Server().Url("/big");
    for (auto _ : state) {
        QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock(256);
        VYK::IDownloader* downloader = VYK::CreateDownloader(url.c_str(), kBodySize, "QAR", block.Get());
        if (!downloader->Start()) std::abort();
        downloader->Wait();
        const bool ok = !downloader->HasFailed() && block->GetSize() == kBodySize;
        downloader->Release();
        if (!ok) {
            std::fprintf(stderr, "the download failed\n");
            std::exit(1);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBodySize);
}
BENCHMARK(Download16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void TransferReference16MB(benchmark::State& state) {
    Http::Request request;
    request.url = Server().Url("/big");
    for (auto _ : state) {
        Http::Transfer transfer;
        long status = 0;
        if (transfer.Perform(request, [](long, const char*, size_t, bool&) { return true; }, status) !=
                Http::Outcome::Done ||
            status != 200)
            std::abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBodySize);
}
BENCHMARK(TransferReference16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
