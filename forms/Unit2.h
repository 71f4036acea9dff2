#pragma once
// The About window: a picture beside a fixed text.

#include "Controls.h"
#include "Forms.h"

class TForm2 : public TForm {
public:  // components, set by the window description
    TImage* Image1 = nullptr;
    TMemo* Memo1 = nullptr;

    explicit TForm2(TComponent* Owner) : TForm(Owner) {}
};

extern TForm2* Form2;

void LoadWindowDescription(TForm2& form);
