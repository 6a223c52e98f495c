// Storage for the model: a growable array of plain records and an arena of
// NUL-terminated texts.
//
// PodVec holds trivially copyable records only and grows with realloc, which
// the C library serves for large blocks by remapping pages instead of copying
// them: a table of hundreds of megabytes grows without holding two copies.
// Allocation failure goes to the new-handler (the program's single
// out-of-memory report), exactly as for operator new.
//
// A PodVec may also be lent memory that a Block owns (Lend): it never frees
// that memory, and gives its pages back to the system where it would free.
//
// Arena copies each text once into large blocks and never moves or frees a
// text before the arena dies, so a `const char*` into it stays valid all run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

// Calls the current new-handler until memory comes free; with no handler set
// it aborts, since a caller of these containers cannot go on without memory.
void* AllocOrDie(void* old, std::size_t bytes);

// One wait for memory after an allocation failed: the current new-handler
// runs (it frees memory or ends the program); with none set, abort.
void AwaitMemory();

// Asks for the large pages of memory the system can give, where a block is
// big enough: a table read at random then misses the address cache far less.
void AdviseHugePages(void* data, std::size_t bytes);

// The same for an array that grows in place, by remapping: the advice takes
// in every page the array touches, so that it does not cut the array's
// mapping in two, which would stop the mapping from growing.
void AdviseHugePagesAround(void* data, std::size_t bytes);

// Gives the whole pages inside [data, data + bytes) back to the system, for
// memory that is not read again: they read as zero bytes if it is.
void GiveBackPages(void* data, std::size_t bytes);

// Zeroes [data, data + bytes): its whole pages by giving them back (the
// system's zero pages come at their next touch, and cost nothing till
// then), the bytes around them by writing. For arrays of kZeroByPagesFrom
// bytes or more.
void ZeroByPages(void* data, std::size_t bytes);
inline constexpr std::size_t kZeroByPagesFrom = std::size_t{1} << 20;
// The C library maps a block of this many bytes or more on its own
// (TuneHeap), and grows it by remapping its pages; a smaller one lies in
// its heap, where growing it may copy it.
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// The machine's physical memory, in bytes.
std::size_t PhysicalMemoryBytes();

template <class T>
class PodVec;

// Memory taken from the system in one piece, in the large pages it can give:
// records that workers write at many places at once then cost a fault per
// large page rather than per small one, and no per-thread heap grows or
// shrinks while they run (or, asked, in small pages, which come only as
// they are written). Freed whole when the block dies.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t bytes, bool large_pages = true);
  // A block of `bytes` in heap memory that held what is no longer needed
  // (`used`, emptied): the pages it already has are written again, where a
  // fresh block's would each cost a fault and the system's zeroing. Large
  // pages are asked for past them.
  Block(PodVec<char>&& used, std::size_t bytes);
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block(Block&& other) noexcept { Swap(other); }
  Block& operator=(Block&& other) noexcept {
    Swap(other);
    return *this;
  }
  ~Block();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Swap(Block& other) noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool heap_ = false;  // the memory is the C library's, not a mapping of its own
};

// The bytes an array of `bytes` takes in a Block, so that the array lent
// after it starts on a boundary that any list made in its memory keeps.
inline std::size_t RoomInBlock(std::size_t bytes) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  return (bytes + kAlign - 1) & ~(kAlign - 1);
}

template <class T>
class PodVec {
 public:
  PodVec() = default;
  PodVec(const PodVec&) = delete;
  PodVec& operator=(const PodVec&) = delete;
  PodVec(PodVec&& other) noexcept { Swap(other); }
  PodVec& operator=(PodVec&& other) noexcept {
    Swap(other);
    return *this;
  }
  ~PodVec() {
    if (!lent_) std::free(data_);
  }
  // An array of n elements over memory a Block owns, as they stand there:
  // it lives no longer than the block.
  static PodVec Lend(T* data, std::size_t n) {
    PodVec out;
    out.data_ = data;
    out.size_ = out.capacity_ = n;
    out.lent_ = n > 0;
    if (!out.lent_) out.data_ = nullptr;
    return out;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  void push_back(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (size_ == capacity_) reserve(capacity_ < 16 ? 16 : capacity_ * 2);
    data_[size_++] = value;
  }
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    if (lent_) {
      // Lent memory cannot grow where it lies: it moves to a block of this
      // array's own, all of its room, as realloc moves it (a caller may have
      // written past size()).
      T* own = static_cast<T*>(AllocOrDie(nullptr, n * sizeof(T)));
      std::memcpy(static_cast<void*>(own), data_, capacity_ * sizeof(T));
      GiveBackPages(data_, capacity_ * sizeof(T));
      data_ = own;
      lent_ = false;
    } else {
      data_ = static_cast<T*>(AllocOrDie(data_, n * sizeof(T)));
    }
    capacity_ = n;
  }
  // New elements are zero bytes.
  void resize_zeroed(std::size_t n) {
    grow(n);
    if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  // New elements are left as they come: the caller writes them before use.
  void resize_for_overwrite(std::size_t n) {
    grow(n);
    size_ = n;
  }
  // Gives back the capacity past size(): for a record array whose final
  // size is known only after it was filled.
  void shrink_to_fit() {
    if (capacity_ == size_ || size_ == 0) return;
    if (lent_)
      GiveBackPages(data_ + size_, (capacity_ - size_) * sizeof(T));
    else
      data_ = static_cast<T*>(AllocOrDie(data_, size_ * sizeof(T)));
    capacity_ = size_;
  }
  // n elements of zero bytes, in fresh memory: the system's zero pages, so
  // that a large array costs nothing until it is written. A large one is
  // zeroed by its pages (ZeroByPages): the C library would take it from
  // memory it has had back, and write every byte of it.
  void assign_zeroed(std::size_t n) {
    clear_and_free();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kZeroByPagesFrom) {
      data_ = static_cast<T*>(AllocOrDie(nullptr, bytes));
      ZeroByPages(data_, bytes);
    } else {
      for (;;) {
        data_ = static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)));
        if (data_) break;
        AwaitMemory();
      }
    }
    size_ = capacity_ = n;
    AdviseHugePages(data_, bytes);
  }
  // Empties this array and hands its memory on as an empty array of U with
  // the same bytes of room: records that are used up can give their memory
  // to what is made from them.
  template <class U>
  PodVec<U> TakeAs() {
    static_assert(std::is_trivially_copyable_v<U> && alignof(U) <= alignof(std::max_align_t));
    PodVec<U> out;
    out.data_ = reinterpret_cast<U*>(data_);
    out.capacity_ = capacity_ * sizeof(T) / sizeof(U);
    out.lent_ = lent_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    lent_ = false;
    return out;
  }
  // Forgets its memory, which the caller now owns (std::free frees it).
  void Release() {
    data_ = nullptr;
    size_ = capacity_ = 0;
    lent_ = false;
  }
  void clear_and_free() {
    if (lent_)
      GiveBackPages(data_, capacity_ * sizeof(T));
    else
      std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    lent_ = false;
  }

 private:
  template <class>
  friend class PodVec;
  // Room for n, at least doubling: a run of small growths costs linear time.
  void grow(std::size_t n) {
    if (n > capacity_) reserve(n > 2 * capacity_ ? n : 2 * capacity_);
  }
  void Swap(PodVec& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(lent_, other.lent_);
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool lent_ = false;  // the memory is a Block's
};

inline Block::Block(PodVec<char>&& used, std::size_t bytes) {
  PodVec<char> memory = std::move(used);
  if (bytes == 0) return;
  // Heap memory too small for the block would grow by a copy of bytes no
  // one reads again: the block is made new, and the memory goes back to
  // the heap, where what is made next takes its pages. Mapped memory grows
  // by remapping, its pages kept.
  if (memory.capacity() < bytes && memory.capacity() < kMappedFrom) memory.clear_and_free();
  memory.reserve(bytes);
  memory.resize_for_overwrite(bytes);
  memory.shrink_to_fit();  // its pages past `bytes` go back
  AdviseHugePagesAround(memory.data(), bytes);
  data_ = memory.data();
  size_ = bytes;
  heap_ = true;
  memory.Release();
}

inline void Block::Swap(Block& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(heap_, other.heap_);
}

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (char* block : blocks_) std::free(block);
  }

  Arena(Arena&& other) noexcept
      : blocks_(std::move(other.blocks_)), next_(other.next_), left_(other.left_), bytes_(other.bytes_) {
    other.blocks_.clear();
    other.next_ = nullptr;
    other.left_ = 0;
    other.bytes_ = 0;
  }

  // The bytes of its blocks.
  std::size_t Bytes() const { return bytes_; }

  // A stored copy of text (see StoredText), valid until the arena dies.
  const char* StoreText(std::string_view text) {
    const bool short_text = text.size() < kLongText;
    const std::size_t length_bytes = short_text ? 1 : 1 + sizeof(std::size_t);
    const std::size_t need = length_bytes + text.size() + 1;
    if (need > left_) NewBlock(need);
    char* out = next_;
    if (short_text) {
      out[0] = static_cast<char>(text.size());
    } else {
      out[0] = static_cast<char>(kLongText);
      const std::size_t size = text.size();
      std::memcpy(out + 1, &size, sizeof size);
    }
    if (!text.empty()) std::memcpy(out + length_bytes, text.data(), text.size());
    out[length_bytes + text.size()] = '\0';
    next_ += need;
    left_ -= need;
    return out;
  }

  // A text as StoreText stores it: its length (one byte below kLongText;
  // else kLongText and the length in the next eight bytes), then its bytes
  // and a NUL. A stored text is found by the one pointer.
  static constexpr unsigned char kLongText = 0xFF;
  static std::string_view StoredText(const char* at) {
    const auto first = static_cast<unsigned char>(at[0]);
    if (first < kLongText) return std::string_view(at + 1, first);
    std::size_t size = 0;
    std::memcpy(&size, at + 1, sizeof size);
    return std::string_view(at + 1 + sizeof size, size);
  }

 private:
  // Blocks start small and double up to kBlock: a poem's table takes a few
  // kilobytes, a large corpus's texts few blocks.
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  void NewBlock(std::size_t need) {
    const std::size_t grown = blocks_.size() >= 8 ? kBlock : kFirstBlock << blocks_.size();
    const std::size_t size = need > grown ? need : grown;
    next_ = static_cast<char*>(AllocOrDie(nullptr, size));
    blocks_.push_back(next_);
    left_ = size;
    bytes_ += size;
  }
  std::vector<char*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
};
