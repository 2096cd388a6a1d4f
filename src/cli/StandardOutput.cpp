#include "cli/StandardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

DescriptorOutput::DescriptorOutput(int fd) : m_fd(fd) {
  if (fcntl(fd, F_GETFD) == -1) m_error = errno;
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

DescriptorOutput::~DescriptorOutput() { FlushBuffer(); }

bool DescriptorOutput::WriteAll(const char* data, std::size_t count) {
  while (count > 0 && m_error == 0) {
    const ssize_t written = write(m_fd, data, count);
    if (written < 0) {
      if (errno != EINTR) m_error = errno;
      continue;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return m_error == 0;
}

bool DescriptorOutput::FlushBuffer() {
  const auto pending = static_cast<std::size_t>(pptr() - pbase());
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  return WriteAll(m_buffer.data(), pending);
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (m_error != 0 || !FlushBuffer()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorOutput::xsputn(const char* data, std::streamsize count) {
  if (m_error != 0) return 0;
  if (count <= epptr() - pptr()) {
    traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!FlushBuffer() || !WriteAll(data, static_cast<std::size_t>(count))) return 0;
  return count;
}

// Nothing pending is nothing lost: a command that writes nothing does not fail on a closed
// standard output.
int DescriptorOutput::sync() { return pptr() == pbase() || FlushBuffer() ? 0 : -1; }

}  // namespace cli
