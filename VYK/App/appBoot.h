// Boot: builds the virtual file system from the working folder and its packs (appBootFS), starts
// the asynchronous reader, creates the script state and registers every script library, writes
// the install's registry values, mounts the remaining packs and runs the preload operations
// (appBootOps) on the reader.
#pragma once

#include <cstdint>

namespace QAR {
class IVersion;
}  // namespace QAR

namespace VYK {

// The two phases of boot, run on the main thread by GameAppMain. The folder is the working folder
// (null: the current folder, as the game runs; tests boot a folder of their own).
void bootInit(const char* folder = nullptr);
void boot_start();
// Releases what boot built and holds (reader, packs, file systems); waiting operations end.
void DoneBoot();
// Drops the reader and the packs read for preloading, once the first world is up.
void FreePreloadPacks();

// What boot made: the version read from "Version.txt". Boot also makes the process-wide random
// generator (geSession.h).
const QAR::IVersion* GetVersion();

}  // namespace VYK
