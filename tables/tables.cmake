# The four table windows with their form descriptions.
target_sources(kelvarin_gui PRIVATE
  tables/Unit2.h tables/Unit2.cpp tables/Unit2.ui
  tables/Unit3.h tables/Unit3.cpp tables/Unit3.ui
  tables/Unit4.h tables/Unit4.cpp tables/Unit4.ui
  tables/Unit5.h tables/Unit5.cpp tables/Unit5.ui)
