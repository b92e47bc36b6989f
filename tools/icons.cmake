# kelvarin-icons: the build's own tool that makes the theme's icons (resources/install.cmake)
# and the tray's pictures as C++ pixels (app/app.cmake) from the picture and the drawing.
find_package(Qt6 REQUIRED COMPONENTS Svg)
add_executable(kelvarin-icons tools/icons.cpp)
target_link_libraries(kelvarin-icons PRIVATE kel_icon_picture Qt6::Gui Qt6::Svg)
