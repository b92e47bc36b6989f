// The program's web addresses, one constant each.
#pragma once

namespace kel::web {

// The product's web help page (tray menu, main window menu, help window).
inline constexpr char kProductHelp[] = "https://kelvarin.example.org/help/";
// The maker's home page: the full address that is opened, and the host name shown.
inline constexpr char kMakerHome[] = "https://kelvarin.example.org/";
inline constexpr char kMakerHost[] = "kelvarin.example.org";

} // namespace kel::web
