#pragma once
// What this process holds, as the system lists it: its threads by name and its open socket
// descriptors. For checks from outside a class, without reading its private state.
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// The names of this process's threads (/proc/self/task/*/comm), one per thread.
std::vector<std::string> ThreadNames();
// How many of this process's threads carry `name`.
int ThreadsNamed(const std::string& name);
// The sockets open in this process (/proc/self/fd), as "socket:[INODE]".
std::set<std::string> OpenSockets();

}  // namespace testsupport
