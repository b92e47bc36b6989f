// The window set: seven windows, created once at start-up in this order, each reachable
// through its global reference. A reference is null until its window's creation begins,
// is set before the window's own construction code runs, and is null again if that
// creation fails.
#pragma once

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TAboutBox;

extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;
extern TForm4* Form4;
extern TForm5* Form5;
extern TForm6* Form6;
extern TAboutBox* AboutBox;
