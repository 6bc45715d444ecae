// ByteBuffer: bytes for a row that is written before it is read. Unlike a
// std::vector it leaves them uninitialised, so a buffer sized for the
// widest row costs the memory of the pages a run writes, not of its size.
#ifndef PAVOLA_BASE_BYTE_BUFFER_H_
#define PAVOLA_BASE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

class ByteBuffer {
 public:
  void allocate(size_t count) {
    bytes.reset(count != 0 ? new uint8_t[count] : nullptr);
    length = count;
  }
  void release() { allocate(0); }
  uint8_t* data() { return bytes.get(); }
  const uint8_t* data() const { return bytes.get(); }
  size_t size() const { return length; }

 private:
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
};

#endif  // PAVOLA_BASE_BYTE_BUFFER_H_
