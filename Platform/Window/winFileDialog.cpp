// File dialogs through zenity, or cancelled at once where no person can answer.
#include "Platform/Window/winFileDialog.h"

#include <cerrno>
#include <atomic>

#include "Platform/Sys/sysSpawn.h"
#include "Platform/Window/winDialog.h"

namespace Window {

namespace {

std::atomic<FileDialogProvider> g_provider{nullptr};

constexpr char kZenity[] = "zenity";
// zenity's exit code when a file was chosen; 1 is a cancel, anything else a failure.
constexpr int kZenityChosen = 0;

// The filter's zero-terminated texts; a last text without its zero still counts.
std::vector<std::string> FilterTexts(const std::string& filter) {
    std::vector<std::string> texts;
    for (size_t at = 0; at < filter.size();) {
        const size_t end = filter.find('\0', at);
        texts.push_back(filter.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return texts;
}

// "*.lua;*.txt" as "*.lua *.txt"; the system's "*.*" (every file) is "*" here.
std::string ZenityPatterns(const std::string& patterns) {
    std::string out;
    for (size_t at = 0; at <= patterns.size();) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        std::string pattern = patterns.substr(at, end - at);
        if (pattern == "*.*") pattern = "*";
        if (!pattern.empty()) out += (out.empty() ? "" : " ") + pattern;
        at = end + 1;
    }
    return out;
}

// The chosen path is zenity's standard output without its closing line break.
std::string ChosenPath(std::string out) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

FileDialogAnswer ZenityDialog(const FileDialog& dialog, std::string& path) {
    Sys::ShellResult result;
    const int err = Sys::RunProgram(ZenityArguments(dialog), result);
    if (err == E2BIG) return FileDialogAnswer::TooLong;
    if (err || result.exitCode != kZenityChosen) return FileDialogAnswer::Cancelled;
    path = ChosenPath(result.out);
    return path.empty() ? FileDialogAnswer::Cancelled : FileDialogAnswer::Chosen;
}

}  // namespace

std::vector<std::string> ZenityArguments(const FileDialog& dialog) {
    std::vector<std::string> args = {kZenity, "--file-selection"};
    if (dialog.save) args.push_back("--save");
    std::string start = dialog.folder;
    if (!start.empty() && start.back() != '/') start += '/';
    start += dialog.fileName;
    if (!start.empty()) args.push_back("--filename=" + start);
    const std::vector<std::string> texts = FilterTexts(dialog.filter);
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        if (texts[i].empty() && texts[i + 1].empty()) break;  // the list's closing empty pair
        args.push_back("--file-filter=" + texts[i] + " | " + ZenityPatterns(texts[i + 1]));
    }
    return args;
}

FileDialogAnswer ShowFileDialog(const FileDialog& dialog, std::string& path) {
    path.clear();
    if (FileDialogProvider provider = g_provider.load()) return provider(dialog, path);
    if (IsHeadless()) return FileDialogAnswer::Cancelled;
    return ZenityDialog(dialog, path);
}

void SetFileDialogProvider(FileDialogProvider provider) { g_provider.store(provider); }

}  // namespace Window
