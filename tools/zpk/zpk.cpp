// zpk: builds, lists and unpacks pack files (".zpk") through the engine's own pool and pack code.
//
//   zpk create [--codec zlib|lzss|lzis] OUT.zpk FOLDER
//                                pack a folder tree (names beginning with '.' are left out), each
//                                file stored page-compressed with the codec when one is given;
//                                symbolic links, FIFOs, sockets and devices are skipped with a warning
//   zpk list PACK                every folder ("name/") and file of a pack, one per line
//   zpk extract PACK FOLDER      unpack into a folder (made when missing), compressed files decoded
//   zpk cat [--raw] PACK PATH    write one file of a pack to standard output, decoded as extract
//                                writes it; with --raw the bytes as stored
//
// list, extract and cat refuse a damaged pack: a folder listed under two parents, or files that
// claim more bytes than the pack's stored data can decode to.
//
// Options ("--name value", or a bare "--name" for a switch) come before the arguments; each command
// lists the ones it takes.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "Platform/Sys/sysFileInfo.h"
#include "QAR/crError.h"
#include "QAR/crString.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsLZIS.h"
#include "QAR/fsLZSS.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/memBlock.h"

using namespace QAR;

namespace {

using Options = std::map<std::string, std::string>;

int Fail(const char* what, const std::string& subject) {
    const char* detail = FindThreadErrorSlot();
    fprintf(stderr, "zpk: %s: %s%s%s\n", what, subject.c_str(), detail && *detail ? ": " : "", detail ? detail : "");
    return 1;
}

// Reads a whole file in pieces of at most 1 MiB, handing each to write(offset, bytes, count).
template <class Write>
ErrorCat ReadInPieces(IBlock* from, Write write) {
    const uint32_t size = from->GetSize();
    std::vector<uint8_t> buffer(std::min<uint32_t>(size, 1u << 20));
    for (uint32_t at = 0; at < size;) {
        const uint32_t n = std::min<uint32_t>(size - at, uint32_t(buffer.size()));
        QAR_CHECK(from->Read(at, buffer.data(), n));
        QAR_CHECK(write(at, buffer.data(), n));
        at += n;
    }
    return nullptr;
}

// Copies a whole file between blocks.
ErrorCat CopyContent(IBlock* from, IBlock* to) {
    QAR_CHECK(to->SetSize(from->GetSize()));
    return ReadInPieces(from, [to](uint32_t at, const uint8_t* bytes, uint32_t n) { return to->Write(at, bytes, n); });
}

// No codec makes more than 1032 bytes of one stored byte (deflate's limit; the LZ codecs stay
// below it). Files whose declared sizes add up to more than a pack's stored bytes can decode to
// (a compressed file claiming gigabytes over pages never written) are refused before they are
// written, so a small pack cannot fill a disk.
constexpr uint64_t kMaxExpansion = 1032;

struct OutputBudget {
    uint64_t left;

    explicit OutputBudget(uint64_t packSize) : left(packSize * kMaxExpansion) {}

    ErrorCat Take(uint32_t size, const std::string& path) {
        if (size > left)
            return RaiseError(Err::InvalidFormat, "%s declares %u bytes, more than the pack's stored data can decode to",
                              path.c_str(), size);
        left -= size;
        return nullptr;
    }
};


// A pack read whole into memory: listing and unpacking never write to the file.
struct OpenPack {
    RCPtr<CMemBlock> memory;
    RCPtr<IPool> pool;
    RCPtr<IFileSystem> fs;

    ErrorCat Open(const char* path) {
        RCPtr<IFileSystem> machine;  // paths relative to the current folder, or absolute
        RCPtr<IBlock> file;
        QAR_CHECK(CreateNativeFS(machine));
        QAR_CHECK(machine->Open(file, path, OpenSharedRead));
        memory = CreateMemBlock(0x10000);
        QAR_CHECK(CopyContent(file.Get(), memory.Get()));
        QAR_CHECK(OpenBlockPool(pool, memory.Get()));
        return CreatePackFS(fs, pool.Get());
    }
};

// Makes an empty compressed file in a block and gives the block that writes it.
using CodecCreator = ErrorCat (*)(RCPtr<IBlock>& out, IBlock* target);

ErrorCat CreateLZISDefault(RCPtr<IBlock>& out, IBlock* target) { return CreateLZISBlock(out, target); }

// True for the plain files and folders a pack can hold. A symbolic link could lead out of the
// tree or round in a loop, and a FIFO, socket or device has no content to store: they are left
// out with a warning line.
bool Packable(const std::string& root, const std::string& path) {
    Sys::FileInfo info;
    std::string error;
    const std::string where = PathJoin(root, path);
    if (!Sys::GetEntryInfo(where.c_str(), info, error)) {
        fprintf(stderr, "zpk: skipped %s: %s\n", where.c_str(), error.c_str());
        return false;
    }
    if (info.kind == Sys::FileKind::File || info.kind == Sys::FileKind::Folder) return true;
    fprintf(stderr, "zpk: skipped %s: %s\n", where.c_str(),
            info.kind == Sys::FileKind::Link ? "a symbolic link" : "not a regular file or folder");
    return false;
}

// Packs the tree below folder; root is the source's folder on the machine.
ErrorCat PackFolder(IFileSystem* source, const std::string& root, const std::string& folder, IFileSystem* pack,
                    CodecCreator codec, int& files) {
    RCPtr<FS::IEnum> e;
    QAR_CHECK(source->Enum(e, folder.c_str()));
    for (; e->IsValid();) {
        const std::string path = PathJoin(folder, e->GetName());
        if (!Packable(root, path)) {
            QAR_CHECK(e->Next());
            continue;
        }
        if (e->GetAttributes() & FS::faDirectory) {
            QAR_CHECK(pack->CreateDirectory(path.c_str()));
            QAR_CHECK(PackFolder(source, root, path, pack, codec, files));
        } else {
            RCPtr<IBlock> from, to;
            QAR_CHECK(source->Open(from, path.c_str(), OpenSharedRead));
            QAR_CHECK(pack->Open(to, path.c_str(), OpenRead | OpenNewFile));
            if (codec) {
                RCPtr<IBlock> coded;
                QAR_CHECK(codec(coded, to.Get()));
                QAR_CHECK(CopyContent(from.Get(), coded.Get()));
                QAR_CHECK(coded->Flush());
            } else {
                QAR_CHECK(CopyContent(from.Get(), to.Get()));
            }
            ++files;
        }
        QAR_CHECK(e->Next());
    }
    return nullptr;
}

// Walks a pack depth first; visit(path, isFolder) sees every folder before its content. A folder
// listed under two parents (or inside itself) is refused: walking it once per path would repeat
// its whole subtree, which doubles with every level such a pack nests.
template <class Visit>
ErrorCat WalkFolder(IFileSystem* pack, const std::string& folder, int depth, std::unordered_set<uint32_t>& seen,
                    Visit& visit) {
    if (depth > 256) return RaiseError(Err::InvalidFormat, "folders nested too deep at %s", folder.c_str());
    uint32_t block = 0;
    QAR_CHECK(GetPackFolderBlock(pack, folder.c_str(), block));
    if (!seen.insert(block).second)
        return RaiseError(Err::InvalidFormat, "folder '%s' is listed under a second parent", folder.c_str());
    RCPtr<FS::IEnum> e;
    QAR_CHECK(pack->Enum(e, folder.c_str()));
    for (; e->IsValid();) {
        const char* name = e->GetName();
        // A stored name must stay one name inside the target folder.
        if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strpbrk(name, "/\\"))
            return RaiseError(Err::InvalidFormat, "unsafe name '%s' in %s", name, folder.c_str());
        const std::string path = PathJoin(folder, name);
        const bool isFolder = e->GetAttributes() & FS::faDirectory;
        QAR_CHECK(visit(path, isFolder));
        if (isFolder) QAR_CHECK(WalkFolder(pack, path, depth + 1, seen, visit));
        QAR_CHECK(e->Next());
    }
    return nullptr;
}

template <class Visit>
ErrorCat Walk(IFileSystem* pack, Visit visit) {
    std::unordered_set<uint32_t> seen;
    return WalkFolder(pack, "", 0, seen, visit);
}

int Create(const Options& options, const std::vector<std::string>& args) {
    CodecCreator codec = nullptr;
    if (auto it = options.find("codec"); it != options.end()) {
        if (it->second == "zlib") codec = CreateZlibBlock;
        else if (it->second == "lzss") codec = CreateLZSSBlock;
        else if (it->second == "lzis") codec = CreateLZISDefault;
        else {
            fprintf(stderr, "zpk create: unknown codec '%s' (zlib, lzss or lzis)\n", it->second.c_str());
            return 2;
        }
    }
    const std::string& out = args[0];
    const std::string& folder = args[1];
    RCPtr<IFileSystem> source;
    uint32_t bits = 0;
    if (CreateNativeFS(source, folder.c_str()) || source->GetAttributes(bits, "") || !(bits & FS::faDirectory))
        return Fail("not a folder", folder);
    RCPtr<IFileSystem> machine;
    RCPtr<IBlock> container;
    if (CreateNativeFS(machine) || machine->Open(container, out.c_str(), OpenRead | OpenNewFile))
        return Fail("cannot write", out);
    RCPtr<IPool> pool;
    RCPtr<IFileSystem> pack;
    int files = 0;
    if (CreateBlockPool(pool, container.Get()) || CreatePackFS(pack, pool.Get()) ||
        PackFolder(source.Get(), folder, "", pack.Get(), codec, files) || pack->Flush() || container->Flush()) {
        // Reported before the pack is closed: closing may fail again and would hide the cause.
        const int rc = Fail("cannot pack", folder);
        pack.Reset();
        pool.Reset();
        container.Reset();
        if (machine->Delete(out.c_str())) Fail("cannot remove the unfinished pack", out);
        return rc;
    }
    return 0;
}

int List(const Options&, const std::vector<std::string>& args) {
    OpenPack p;
    if (p.Open(args[0].c_str())) return Fail("cannot read pack", args[0]);
    ErrorCat err = Walk(p.fs.Get(), [](const std::string& path, bool isFolder) -> ErrorCat {
        printf("%s%s\n", path.c_str(), isFolder ? "/" : "");
        return nullptr;
    });
    return err ? Fail("damaged pack", args[0]) : 0;
}

int Extract(const Options&, const std::vector<std::string>& args) {
    OpenPack p;
    if (p.Open(args[0].c_str())) return Fail("cannot read pack", args[0]);
    RCPtr<IFileSystem> machine, target;
    if (CreateNativeFS(machine) || machine->CreateDirectory(args[1].c_str()) ||
        CreateNativeFS(target, args[1].c_str()))
        return Fail("cannot make folder", args[1]);
    // Files stored compressed come out decoded, as the engine reads them.
    RCPtr<IBlockDecompressFS> decoding;
    if (CreateBlockDecompressFS(decoding, p.fs)) return Fail("cannot read pack", args[0]);
    RegisterStandardDecoders(decoding.Get());
    OutputBudget budget(p.memory->GetSize());
    ErrorCat err = Walk(p.fs.Get(), [&](const std::string& path, bool isFolder) -> ErrorCat {
        if (isFolder) return target->CreateDirectory(path.c_str());
        RCPtr<IBlock> from, to;
        QAR_CHECK(decoding->Open(from, path.c_str(), OpenSharedRead));
        QAR_CHECK(budget.Take(from->GetSize(), path));
        QAR_CHECK(target->Open(to, path.c_str(), OpenRead | OpenNewFile));
        return CopyContent(from.Get(), to.Get());
    });
    return err ? Fail("cannot extract", args[0]) : 0;
}

int Cat(const Options& options, const std::vector<std::string>& args) {
    OpenPack p;
    if (p.Open(args[0].c_str())) return Fail("cannot read pack", args[0]);
    // Decoded unless the stored bytes are asked for, so cat and extract agree on a file's content.
    RCPtr<IFileSystem> source = p.fs;
    if (!options.count("raw")) {
        RCPtr<IBlockDecompressFS> decoding;
        if (CreateBlockDecompressFS(decoding, p.fs)) return Fail("cannot read pack", args[0]);
        RegisterStandardDecoders(decoding.Get());
        source = decoding;
    }
    RCPtr<IBlock> file;
    if (source->Open(file, args[1].c_str(), OpenSharedRead)) return Fail("not in pack", args[1]);
    OutputBudget budget(p.memory->GetSize());
    if (budget.Take(file->GetSize(), args[1])) return Fail("damaged pack", args[0]);
    bool written = true;
    const ErrorCat err = ReadInPieces(file.Get(), [&](uint32_t, const uint8_t* bytes, uint32_t n) -> ErrorCat {
        written = fwrite(bytes, 1, n, stdout) == n;
        return written ? nullptr : Err::FileSystem;
    });
    if (!written) return Fail("cannot write", "standard output");
    return err ? Fail("cannot read", args[1]) : 0;
}

struct Command {
    const char* name;
    const char* usage;
    size_t arguments;
    std::vector<const char*> options;  // the "--name value" options the command takes
    std::vector<const char*> switches;  // the bare "--name" options it takes
    int (*run)(const Options&, const std::vector<std::string>&);
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"create", "create [--codec zlib|lzss|lzis] OUT.zpk FOLDER", 2, {"codec"}, {}, Create},
        {"list", "list PACK", 1, {}, {}, List},
        {"extract", "extract PACK FOLDER", 2, {}, {}, Extract},
        {"cat", "cat [--raw] PACK PATH", 2, {}, {"raw"}, Cat},
    };
    return commands;
}

int Usage() {
    fprintf(stderr, "usage:\n");
    for (const Command& c : Commands()) fprintf(stderr, "  zpk %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const Command* command = nullptr;
    for (const Command& c : Commands())
        if (strcmp(argv[1], c.name) == 0) command = &c;
    if (!command) return Usage();
    Options options;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--", 2) != 0 || args.size() > 0) {
            args.emplace_back(argv[i]);
            continue;
        }
        const std::string name = argv[i] + 2;
        bool isSwitch = false;
        for (const char* o : command->switches) isSwitch |= name == o;
        if (isSwitch) {
            options[name] = "";
            continue;
        }
        bool known = false;
        for (const char* o : command->options) known |= name == o;
        if (!known || i + 1 >= argc) {
            fprintf(stderr, "zpk %s: unknown option or missing value: --%s\n", command->name, name.c_str());
            return 2;
        }
        options[name] = argv[++i];
    }
    if (args.size() != command->arguments) {
        fprintf(stderr, "usage: zpk %s\n", command->usage);
        return 2;
    }
    return command->run(options, args);
}
