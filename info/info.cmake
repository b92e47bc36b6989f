# The help window and the about box, with their form descriptions.
target_sources(kelvarin_gui PRIVATE
  info/Unit6.h info/Unit6.cpp info/Unit6.ui
  info/Unit7.h info/Unit7.cpp info/Unit7.ui)
