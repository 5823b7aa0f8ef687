// entities ROOT LIST OUT: builds the entities named in LIST (one "name path" a line, blank lines
// skipped; paths in a virtual file system over the folder ROOT), finishes the tables (the error
// entity, inheritance, names) and writes them as the entity persist file OUT, a path on disk.
// Exit code 0 on success, 1 on a failure (said on stderr, naming the file: a description that is
// missing, empty or not well-formed is one, where the engine would load its error entity), 2 on
// wrong arguments.
#include <cstdio>
#include <sstream>
#include <string>

#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUtil.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geEntityBuild.h"
#include "VYK/World/geEntityPersist.h"
#include "VYK/World/geEntityXml.h"

namespace {

bool Mount(const std::string& folder) {
    QAR::RCPtr<QAR::IFileSystem> fs;
    if (QAR::CreateNativeFS(fs, folder.c_str())) {
        std::fprintf(stderr, "entities: cannot open the folder %s\n", folder.c_str());
        return false;
    }
    QAR::SetRootFS(fs);
    return true;
}

bool LoadList(const char* list) {
    std::string text;
    if (QAR::FSReadTextFile(list, text)) {
        std::fprintf(stderr, "entities: cannot read %s\n", list);
        return false;
    }
    VYK::EntityManagerProgressiveLoad& load = VYK::GetEntityProgressiveLoad();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, path;
        if (!(fields >> name)) continue;
        if (!(fields >> path)) {
            std::fprintf(stderr, "entities: no path for %s in %s\n", name.c_str(), list);
            return false;
        }
        VYK::EntityPersist description;
        if (!VYK::ParseEntityFile(path.c_str(), description)) {
            std::fprintf(stderr, "entities: cannot load %s for %s (missing, empty or not well-formed)\n", path.c_str(),
                         name.c_str());
            return false;
        }
        load.AddPending(QAR::StrID(std::string_view(name)), path);
    }
    load.Begin();
    while (!load.IsDone()) (void)load.Step();  // a step always succeeds; failures are logged
    load.Finish();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: entities ROOT LIST OUT\n");
        return 2;
    }
    if (!Mount(argv[1]) || !LoadList(argv[2])) return 1;
    QAR::ReleaseRootFS();
    // The file is written through a file system over its own folder.
    const std::string out = argv[3];
    const size_t slash = out.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash);
    const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    if (!Mount(folder)) return 1;
    const int count = VYK::GetEntityCount();
    const bool saved = !VYK::SaveEntityPersistFile(name.c_str());
    QAR::ReleaseRootFS();
    VYK::DestroyAllEntities();
    if (!saved) {
        const char* why = QAR::FindThreadErrorSlot();
        std::fprintf(stderr, "entities: cannot write %s: %s\n", out.c_str(), why ? why : "no reason given");
        return 1;
    }
    std::printf("entities: %d entities written to %s\n", count, out.c_str());
    return 0;
}
