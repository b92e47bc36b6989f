// The windows first: their generated form classes call the top widget by the name its
// global reference has, which would otherwise shadow the reference.
#include "app/Unit1.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"

#include "app/WindowSet.h"

// Null until the creation of the window begins; see Application.cpp for how they are set.
TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm6* Form6 = nullptr;
TAboutBox* AboutBox = nullptr;

namespace kel {

QList<std::pair<QString, Form*>> windowSet() {
    QList<std::pair<QString, Form*>> out;
    forEachWindow([&](auto w) { out.append({QString::fromLatin1(w.name), w.window}); });
    return out;
}

} // namespace kel
