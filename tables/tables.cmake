# The four table windows with their form descriptions.
target_sources(kelvarin_gui PRIVATE
  tables/Unit2.h tables/Unit2.cpp resources/Unit2.ui
  tables/Unit3.h tables/Unit3.cpp resources/Unit3.ui
  tables/Unit4.h tables/Unit4.cpp resources/Unit4.ui
  tables/Unit5.h tables/Unit5.cpp resources/Unit5.ui)
