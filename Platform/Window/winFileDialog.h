// The one provider of open and save file dialogs. On a desktop with zenity installed the dialog is
// zenity's, started with an argument vector (never through a shell); headless (see IsHeadless) or
// without zenity the dialog answers "cancelled" at once, so nothing waits on a person. Tests
// install their own provider.
#pragma once

#include <string>
#include <vector>

namespace Window {

struct FileDialog {
    bool save = false;
    std::string folder;    // the initial folder, a path on disk (empty: the current one)
    std::string fileName;  // the initial file name
    // Pairs of zero-terminated texts: a label, then its patterns separated by ';' ("*.lua;*.txt").
    std::string filter;
    bool mustExist = true;  // open dialogs: only an existing file may be chosen
};

enum class FileDialogAnswer {
    Chosen,     // the path is the chosen file's, as the dialog gave it
    Cancelled,  // closed without a choice, or no dialog can be shown
    TooLong,    // a text is too long to hand to the dialog: none was shown
};

FileDialogAnswer ShowFileDialog(const FileDialog& dialog, std::string& path);

// Answers every file dialog in place of the system's (null restores it).
using FileDialogProvider = FileDialogAnswer (*)(const FileDialog& dialog, std::string& path);
void SetFileDialogProvider(FileDialogProvider provider);

// zenity's arguments for the dialog, the program name first: "--file-selection", "--save" for a
// save dialog, "--filename=" with the folder (ending in '/') and file name, and one
// "--file-filter=<label> | <patterns>" per filter pair, patterns separated by blanks and "*.*"
// given as "*".
std::vector<std::string> ZenityArguments(const FileDialog& dialog);

}  // namespace Window
