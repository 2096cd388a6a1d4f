#pragma once
// Standard output written with write(2), so that a lost write is known, with its reason,
// instead of vanishing in a stream's buffer.
#include <array>
#include <streambuf>

namespace cli {

class DescriptorOutput : public std::streambuf {
 public:
  // A descriptor that is already closed counts as failed (EBADF) from the start, and is never
  // written to: something else may be opened under its number later.
  explicit DescriptorOutput(int fd);
  ~DescriptorOutput() override;
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  // errno of the first failed write, 0 while none failed. After a failure nothing more is
  // written and the stream reports every write as failed.
  int error() const { return m_error; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, std::size_t count);
  bool FlushBuffer();

  int m_fd;
  int m_error = 0;
  std::array<char, 8192> m_buffer{};
};

}  // namespace cli
