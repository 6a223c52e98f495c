// Storage for the build and the model, under one rule: an array owns its
// memory and always frees it; a view borrows memory that an array owns and
// never frees it.
//
// PodArray holds trivially copyable records only and grows with realloc,
// which the C library serves for large blocks by remapping pages instead of
// copying them (common/heap.h). A block is a PodArray<char> that arrays of
// records are laid out in, side by side (RoomInBlock), each seen through a
// PodView: its records and the room it may fill. A view lives no longer
// than the array it borrows from; it may give its pages back to the system
// (they then read as zero bytes), which frees nothing: the array still owns
// the range. Where a view must grow past its room, it moves to an array of
// its own (EnsureRoom), which its holder keeps beside it.
//
// Arena copies each text once into large blocks and never moves or frees a
// text before the arena dies, so a `const char*` into it stays valid all run.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/heap.h"

template <class T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& other) noexcept { swap(other); }
  PodArray& operator=(PodArray&& other) noexcept {
    swap(other);
    return *this;
  }
  ~PodArray() { std::free(data_); }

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
    if (size_ == capacity_) reserve(capacity_ < 16 ? 16 : capacity_ * 2);
    data_[size_++] = value;
  }
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    data_ = static_cast<T*>(AllocOrDie(data_, n * sizeof(T)));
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
    data_ = static_cast<T*>(AllocOrDie(data_, size_ * sizeof(T)));
    capacity_ = size_;
  }
  // n elements of zero bytes, in fresh memory (ZeroFresh, on `workers`),
  // asked for in large pages where it is large.
  // REQUIRES: not called from inside a worker where workers > 1.
  void assign_zeroed(std::size_t n, unsigned workers = 1) {
    clear_and_free();
    const std::size_t bytes = n * sizeof(T);
    data_ = static_cast<T*>(AllocOrDie(nullptr, bytes));
    ZeroFresh(data_, bytes, workers);
    size_ = capacity_ = n;
    AdviseHugePages(data_, bytes);
  }
  void clear_and_free() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Empties this array and hands its memory on as an empty array of U with
  // the same bytes of room: records that are used up can give their memory
  // to what is made from them.
  template <class U>
  PodArray<U> take_as() {
    static_assert(alignof(U) <= alignof(std::max_align_t));
    PodArray<U> out;
    out.data_ = reinterpret_cast<U*>(data_);
    out.capacity_ = capacity_ * sizeof(T) / sizeof(U);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

 private:
  template <class>
  friend class PodArray;
  // Room for n, at least doubling: a run of small growths costs linear time.
  void grow(std::size_t n) {
    if (n > capacity_) reserve(n > 2 * capacity_ ? n : 2 * capacity_);
  }
  void swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Records in memory that an array owns: size() of them, in room for
// room(). Copying a view copies where it looks, not the records.
template <class T>
class PodView {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodView() = default;
  PodView(T* data, std::size_t size, std::size_t room) : data_(room > 0 ? data : nullptr), size_(size), room_(room) {
    assert(size <= room);
  }
  // The whole of an array: its elements, in its capacity.
  explicit PodView(PodArray<T>& array) : PodView(array.data(), array.size(), array.capacity()) {}

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t room() const { return room_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // REQUIRES: n <= room(): a view never grows (EnsureRoom moves it).
  void resize_for_overwrite(std::size_t n) {
    assert(n <= room_ && "a view grows only within its room");
    size_ = n;
  }
  // Gives the pages of its room past size() back to the system: for
  // records whose final size is known only after they were written.
  void shrink_to_fit() {
    if (room_ == size_ || size_ == 0) return;
    GiveBackPages(data_ + size_, (room_ - size_) * sizeof(T));
    room_ = size_;
  }
  // Its room, as an empty view of U: records that are used up can give
  // their memory to what is made from them.
  template <class U>
  PodView<U> room_as() const {
    static_assert(alignof(U) <= alignof(std::max_align_t));
    return PodView<U>(reinterpret_cast<U*>(data_), 0, room_ * sizeof(T) / sizeof(U));
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

// Gives the pages of a view's room back to the system, for records not
// read again, and empties the view.
template <class T>
void GiveBack(PodView<T>& view) {
  GiveBackPages(view.data(), view.room() * sizeof(T));
  view = PodView<T>{};
}

// Room for n in the view: where it has less, its whole room moves to
// `own` (all of it, as realloc moves it: the caller may have written past
// size()), n long, and its old pages go back to the system. The caller
// keeps `own` as long as the view.
template <class T>
void EnsureRoom(PodView<T>& view, std::size_t n, PodArray<T>& own) {
  if (n <= view.room()) return;
  own.clear_and_free();
  own.reserve(n);
  if (view.room() > 0) std::memcpy(static_cast<void*>(own.data()), view.data(), view.room() * sizeof(T));
  own.resize_for_overwrite(view.size());
  GiveBack(view);
  view = PodView<T>(own);
}

// The bytes an array of `bytes` takes in a block, so that the array laid
// out after it starts on a boundary that any record keeps.
inline std::size_t RoomInBlock(std::size_t bytes) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  return (bytes + kAlign - 1) & ~(kAlign - 1);
}

// A block of `bytes` in fresh memory, asked for in large pages (or, asked,
// in small pages, which come only as they are written): records that
// workers write at many places at once then cost a fault per large page
// rather than per small one.
inline PodArray<char> NewBlock(std::size_t bytes, bool large_pages = true) {
  PodArray<char> block;
  block.resize_for_overwrite(bytes);
  if (large_pages) AdviseHugePages(block.data(), bytes);
  return block;
}

// A block of `bytes` in memory that held what is no longer needed (`used`,
// emptied): the pages it already has are written again, where a fresh
// block's would each cost a fault and the system's zeroing (the dealing of
// gabblor1 on one thread, diverse 100 MB, into the corpus's memory: 296 ms,
// not 309). Large pages are asked for past them.
inline PodArray<char> ReuseAsBlock(PodArray<char>&& used, std::size_t bytes) {
  PodArray<char> block = std::move(used);
  if (bytes == 0) return PodArray<char>{};
  // Heap memory too small for the block would grow by a copy of bytes no
  // one reads again: the block is made new, and the memory goes back to
  // the heap, where what is made next takes its pages. Mapped memory grows
  // by remapping, its pages kept.
  if (block.capacity() < bytes && block.capacity() < kMappedFrom) block.clear_and_free();
  block.reserve(bytes);
  block.resize_for_overwrite(bytes);
  block.shrink_to_fit();  // its pages past `bytes` go back
  AdviseHugePagesAround(block.data(), bytes);
  return block;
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
  // The bytes of its blocks taken by texts (and the ends of full blocks).
  std::size_t Used() const { return bytes_ - left_; }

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
