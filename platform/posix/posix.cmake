# POSIX and libsodium, no Qt: the per-user key and sealing, the per-folder lock and the
# running copy's socket, keeping the process's memory to itself, and writes that survive a
# crash.
target_sources(kel_engine PRIVATE
  platform/posix/DataProtection.h platform/posix/DataProtection.cpp
  platform/posix/FolderLock.h platform/posix/FolderLock.cpp
  platform/posix/InstanceSocket.h platform/posix/InstanceSocket.cpp
  platform/posix/ProcessHardening.h platform/posix/ProcessHardening.cpp
  platform/posix/DurableFile.h platform/posix/DurableFile.cpp)
