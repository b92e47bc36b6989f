# The widget kit every window is built from: the window base, the handler guard, modal
# showing, the info-form helpers, the bevel line and the access letters of captions.
target_sources(kelvarin_gui PRIVATE
  widgets/Form.h widgets/Form.cpp
  widgets/Guard.h widgets/Guard.cpp
  widgets/Modal.h widgets/Modal.cpp
  widgets/InfoForms.h widgets/InfoForms.cpp
  widgets/Bevel.h widgets/Bevel.cpp
  widgets/AccessLetters.h widgets/AccessLetters.cpp)
