// The native file system: the machine's folders seen through IFileSystem. Names are resolved without
// regard to letter case and checked to be storable on any desktop system, so content and saved names
// behave the same wherever the game runs.
//
// Paths: a path that begins with '/' is an absolute path of the machine (the write mount hands these
// on: "write/" followed by "/home/u/x" arrives here as "/home/u/x"); any other path is relative to
// the file system's folder (the current folder unless one was given). Drive letters and UNC forms do
// not exist here: their ':' is an invalid character.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/fsFileSystem.h"

namespace QAR {

// Checks every component of a virtual path and gives the operating-system path (every '\\' turned
// into '/'), or an empty text and one of "Invalid Char", "Ends With Dot", "Begins With Space",
// "Reserved Win Name" in err (with detail in the thread's error text).
std::string MakeOSPath(const char* path, ErrorCat& err);
// A path coming from the system in engine form: every '\\' becomes '/', except a leading pair.
std::string ToEnginePath(const char* path);

// The native file system over a folder (empty: the current folder at each call).
ErrorCat CreateNativeFS(RCPtr<IFileSystem>& out, const char* folder = nullptr);

// Switches the remembered folder listings used for letter-case resolution of one native file system
// (on by default); without them every miss scans its folder again. For measurements and tests.
void SetNativeCaseCache(IFileSystem* nativeFS, bool enabled);

}  // namespace QAR
