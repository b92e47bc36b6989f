# Per-user data protection (key file, seal/unseal with libsodium). No Qt.
target_sources(kel_engine PRIVATE
  platform/DataProtection.cpp
  platform/WriteAll.h)
