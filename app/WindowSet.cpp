#include "app/WindowSet.h"

// Null until the creation of the window begins; see Application.cpp for how they are set.
TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm6* Form6 = nullptr;
TAboutBox* AboutBox = nullptr;
