// Boot: builds the virtual file system from the working folder and its packs (appBootFS), starts
// the asynchronous reader, creates the script state and registers every script library, writes
// the install's registry values, mounts the remaining packs and runs the preload operations
// (appBootOps) on the reader.
#pragma once

#include <cstdint>

namespace QAR {
class IRandomGenerator;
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

// What boot made: the version read from "Version.txt" and the process-wide random generator.
const QAR::IVersion* GetVersion();
QAR::IRandomGenerator* GetRandomGenerator();
// Makes the process-wide generator with a seed (boot seeds it from the tick count).
void CreateProcessRandomGenerator(uint32_t seed);
// Deletes the process-wide generator (the shutdown's step).
void DestroyRandomGenerator();

// The process-wide generator, for what need not agree between machines (effects, sounds, the
// interface); the synchronised one is the session's. Without a generator the draws give 0 and a
// seed is dropped.
void SeedAsync(uint32_t seed);
int32_t RangeAsync(int32_t lo, int32_t hi);
int32_t BelowAsync(int32_t n);
int32_t NextAsync();

}  // namespace VYK
