# Per-user data protection (key file, seal/unseal with libsodium). No Qt.
target_sources(kel_engine PRIVATE
  platform/DataProtection.cpp
  platform/WriteAll.h)
# Keeping the process's memory to itself (no core, not dumpable, locked secret bytes).
target_sources(kel_engine PRIVATE platform/ProcessHardening.h platform/ProcessHardening.cpp)
