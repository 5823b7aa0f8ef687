// The world of the renderer's benchmarks: a temporary folder as the root file system (with the
// error effect the shader cache falls back to) and a recording device on the calling thread, with
// shaders made on it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSetup.h"
#include "Platform/D3D9/d3dRecording.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Shader/reShader.h"

namespace BenchShaders {

// A temporary folder as the root file system, and a recording device on this thread.
class ShaderWorld {
public:
    ShaderWorld() {
        char pattern[] = "/tmp/bench-shaders-XXXXXX";
        m_root = mkdtemp(pattern);
        QAR::RCPtr<QAR::IFileSystem> native;
        BenchSetup::Require(QAR::CreateNativeFS(native, m_root.c_str()), "root folder");
        QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::CreateDispatchFS();
        BenchSetup::Require(dispatch->Mount(native.Get(), ""), "root mount");
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(dispatch.Get()));
        ZQ::SetAdapterSource([] {
            D3D9::AdapterProfile profile;
            if (!D3D9::RecordingProfile("sm3", profile)) std::exit(1);
            return D3D9::CreateRecordingAdapter(profile);
        });
        ZQ::DeviceSetup setup;
        setup.width = setup.height = 64;
        if (!m_device.Init(setup)) std::exit(1);
        ZQ::InitShaderGlobals(m_device.GetDevice());
        Write("shaders/common.fh", "float Common;\n");
        Write("shaders/ZQ/ErrorShader.fx", "float Error;\ntechnique E { pass P { } }\n");
    }
    ~ShaderWorld() {
        ZQ::InitShaderGlobals(nullptr);
        QAR::ReleaseRootFS();
        ZQ::SetAdapterSource(nullptr);
        std::filesystem::remove_all(m_root);
    }
    void Write(const std::string& path, const std::string& text) {
        const std::filesystem::path file = m_root + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    D3D9::IDevice* Device() const { return m_device.GetDevice(); }
    ZQ::RenderDevice& Render() { return m_device; }

private:
    std::string m_root;
    ZQ::RenderDevice m_device;
};

}  // namespace BenchShaders
