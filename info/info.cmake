# The help window and the about box, with their form descriptions.
target_sources(kelvarin_gui PRIVATE
  info/Bevel.h
  info/Bevel.cpp
  info/InfoForms.h
  info/InfoForms.cpp
  info/Unit6.h
  info/Unit6.cpp
  info/Unit7.h
  info/Unit7.cpp
  resources/Unit6.ui
  resources/Unit7.ui
  app/Modal.cpp)
