// Per-user folders: each is a translating file system over the root dispatcher's "write" mount,
// mounted at its own virtual path in that same dispatcher.
#include "VYK/App/appFolders.h"

#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/crSystem.h"
#include "QAR/fsChangeMonitor.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsTrans.h"
#include "QAR/fsUtil.h"
#include "QAR/fsUnion.h"
#include "VYK/App/appGameApp.h"

namespace VYK {

namespace {

// Turns folders of the machine into mounts of the root dispatcher and remembers where the per-user
// ones lie. Every mount made here goes through MountTransFolder, which reaches the disk through
// the "write" mount, so that mount has to exist first. MountUserFolders works out the paths and
// stores them under g_lock for the getters, and UnmountUserFolders takes the mounts down again.
// The QAR file system calls return an error value, so a true result means failure, while the bool
// functions here return true on success.
std::mutex g_lock;
std::string g_userFolder;
std::string g_documentsFolder;

void EndWithSlash(std::string& folder) {
    // An empty string becomes "/", and a closing backslash counts as a separator too.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder.push_back('/');
}

// Whether a folder of the machine exists (a trailing '/' allowed).
bool FolderOnDisk(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Asks the machine directly, without the "write/" prefix that virtual paths need.
    return QAR::NativeIsDirectory(folder.c_str());
}

// Folders of the machine are reached through the root's "write" mount.
std::string WritePath(const std::string& folder) { return "write/" + folder; }

}  // namespace

bool MountTransFolder(const std::string& folder, const char* mountPath) {
    std::string target = folder;
    EndWithSlash(target);
    const std::string virtualFolder = WritePath(target);
    if (!QAR::FSExists(virtualFolder.c_str())) {
        // The directory is created by its name without the closing slash: "write/C:/Data/" is made
        // as "write/C:/Data".
        std::string create = virtualFolder;
        while (create.size() > 1 && create.back() == '/') create.pop_back();
        if (QAR::FSCreateDirectory(create.c_str())) {
            QAR_LOG(QAR::Cat::Debug, "Can't create path: %s", target.c_str());
            return false;
        }
    }
    QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::FindRootDispatchFS();
    if (!dispatch) return false;
    QAR::RCPtr<QAR::IFileSystem> trans;
    if (QAR::CreateTransFS(trans, virtualFolder.c_str(), dispatch.Get())) return false;
    {
        QAR::FSLockScope fsLock;
        if (dispatch->Mount(trans.Get(), mountPath)) return false;
    }
    std::string osPath;
    // The watch entry is optional: without a path on disk the mount still counts as successful.
    if (!QAR::FSGetMetadataString(virtualFolder.c_str(), QAR::MetaKeyOSPath(), osPath) && !osPath.empty()) {
        EndWithSlash(osPath);
        QAR::AddWatchedFolder(osPath, mountPath);
    }
    return true;
}

std::string GetUserFolderName() { return QAR::GetApplicationName(); }

std::string GetDevelopmentRoot() {
    std::string root = QAR::GetExecDirectory();
    // Each pass drops the last folder: "C:/Game/Bin/x64/" gives "C:/Game/Bin/", then "C:/Game/".
    // When no slash is left the result is empty, and paths built on it are relative to the working
    // folder.
    for (int up = 0; up < 2; ++up) {
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        const size_t slash = root.rfind('/');
        root = slash == std::string::npos ? std::string() : root.substr(0, slash + 1);
    }
    return root;
}

bool MountUserFolders(bool portable) {
    std::string user;
    if (portable) {
        user = std::string(QAR::GetExecDirectory()) + "AppData";
    } else {
        user = QAR::GetSpecialFolderPath(QAR::kFolderAppData);
        EndWithSlash(user);
        user += GetUserFolderName();
    }
    EndWithSlash(user);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_userFolder = user;
    }
    // GetUserFolder gives the parent of what is mounted: "AppData" shows only its "write/"
    // subfolder. A failure here or below leaves the earlier steps in place.
    if (!MountTransFolder(user + "write/", "AppData")) return false;

    std::string documents;
    if (IsDeveloperMode()) {
        documents = "Write/";
    } else {
        documents = QAR::GetSpecialFolderPath(QAR::kFolderPictures);
        if (documents.empty()) documents = QAR::GetSpecialFolderPath(QAR::kFolderDocuments);
        EndWithSlash(documents);
        documents += GetUserFolderName() + "/";
        if (!MountTransFolder(documents + "write/", "MyDocuments")) return false;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_documentsFolder = documents;
    }

    const std::string shaders = GetDevelopmentRoot() + "ZQ/Shaders/";
    // The folder is tested first because MountTransFolder would create a missing one.
    if (FolderOnDisk(shaders) && !MountTransFolder(shaders, "Shaders/ZQ")) return false;
    return true;
}

void UnmountUserFolders() {
    QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::FindRootDispatchFS();
    if (!dispatch) return;
    static const char* const kMounts[] = {"AppData", "MyDocuments", "Data/VYK", "AppData/CurrentUser", "write", "Shaders/ZQ"};
    QAR::FSLockScope fsLock;
    // A failed unmount is only logged and the loop goes on, since some of these were perhaps never
    // mounted, such as "MyDocuments" in developer mode.
    for (const char* mount : kMounts)
        if (dispatch->Unmount(mount)) QAR_LOG(QAR::Cat::Debug, "Can't unregister TransFS: %s (not mounted?)", mount);
}

void MountScriptFolderFallback() {
    if (QAR::FSExists("Data/VYK")) return;
    // The fallback serves a developer's source tree; it is mounted only when it is there, never
    // made, so a plain install writes nothing outside its own folders.
    const std::string scripts = GetDevelopmentRoot() + "VYK/Scripts/";
    if (FolderOnDisk(scripts)) MountTransFolder(scripts, "Data/VYK");
}

std::string GetUserFolder() {
    // The copy is made under the lock, so the caller's string is unaffected by a later
    // MountUserFolders.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_userFolder;
}

std::string GetDocumentsFolder() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_documentsFolder;
}

}  // namespace VYK
