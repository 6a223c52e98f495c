// How the program takes memory from the system, and how it zeroes it: the
// C library's heap tuned once, before any worker starts; one call for a
// block of memory (the new-handler, the program's single out-of-memory
// report, runs where it fails, exactly as for operator new); large pages
// asked for where a block is read at random; pages given back where memory
// is not read again; fresh memory zeroed one way or the other by its size.
// The thresholds that decide how memory is mapped, paged and zeroed are
// all here, each beside the measurement or the reason that set it.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's page size, in bytes.
std::uintptr_t PageBytes();

// Sets how the C library's heap serves the build; called once, before any
// worker starts.
//  - Every thread allocates from one heap. The C library would give each
//    worker a heap of its own, reserving 64 MB of address space apiece:
//    under an address-space limit a run on all cores would fail where one
//    thread passes.
//  - The heap grows in steps of megabytes and keeps up to 16 MB free at its
//    top: giving memory back while workers run interrupts every core the
//    process runs on.
//  - Blocks of kMappedFrom bytes or more are mapped on their own, grow by
//    remapping their pages (a table of hundreds of megabytes grows without
//    holding two copies) and go back whole when freed. Smaller ones come
//    from the heap, where what one stage frees the next one takes without
//    touching fresh pages (on a small corpus the faults of fresh pages are
//    a large part of the run), and where growing one may copy it.
void TuneHeap();
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// Calls the current new-handler until memory comes free; with no handler set
// it aborts, since a caller cannot go on without memory.
void* AllocOrDie(void* old, std::size_t bytes);

// One wait for memory after an allocation failed: the current new-handler
// runs (it frees memory or ends the program); with none set, abort.
void AwaitMemory();

// Asks for the large pages of memory the system can give, where a block is
// big enough (kLargePagesFrom): a table read at random then misses the
// address cache far less, and its first touches cost a fault per 2 MiB
// rather than per 4 KiB.
void AdviseHugePages(void* data, std::size_t bytes);
inline constexpr std::size_t kLargePagesFrom = std::size_t{4} << 20;  // two large pages

// The same for an array that grows in place, by remapping: the advice takes
// in every page the array touches, so that it does not cut the array's
// mapping in two, which would stop the mapping from growing.
void AdviseHugePagesAround(void* data, std::size_t bytes);

// Gives the whole pages inside [data, data + bytes) back to the system, for
// memory that is not read again: they read as zero bytes if it is.
void GiveBackPages(void* data, std::size_t bytes);

// Zeroes [data, data + bytes): its whole pages by giving them back (the
// system's zero pages come at their next touch, and cost nothing till
// then), the bytes around them by writing.
void ZeroByPages(void* data, std::size_t bytes);

// Zeroes `bytes` of memory just taken from the heap, for an array that is
// then asked for in large pages. Below kZeroByPagesFrom they are written,
// shared out among `workers` threads: given back, they would come again in
// small pages, each twice, read as the system's zero page and then written
// (the 1 MB book's 512 KB of word slots, written by its workers rather than
// given back or written on one thread: its interning took about 2.5 ms, not
// 2.8). From it on the pages are given back (ZeroByPages), and come as
// large zero pages at their first touch: the heap would otherwise hand out
// memory it had back, and every byte of it be written (a heavy context's
// first-met array so took 18 ms of gabblor2's count stage on the
// hub-context corpus).
// REQUIRES: not called from inside a worker where workers > 1.
void ZeroFresh(void* data, std::size_t bytes, unsigned workers = 1);
inline constexpr std::size_t kZeroByPagesFrom = kLargePagesFrom;

// A piece's ids reserved for this many bytes or more (one worker's whole
// corpus) are written in large pages: a fault per 2 MiB rather than per
// 4 KiB (gabblor1 on one worker, the diverse 100 MB corpus: its interning
// 724 ms, not 834). A smaller piece's last large page could hold much room
// it never uses, beside those of the other pieces.
inline constexpr std::size_t kLargePageIds = std::size_t{64} << 20;

// A corpus this large or more gives its bytes back piece by piece as they
// are interned: it lies in memory mapped for it alone (kMappedFrom), so
// that the corpus and its ids do not stand whole side by side.
inline constexpr std::size_t kGiveBackCorpus = std::size_t{8} << 20;

// The machine's physical memory, in bytes.
std::size_t PhysicalMemoryBytes();
