/*
 * Runs the whole life of the application, from initialising it through the windows to the message
 * loop, within one try block, so that an exception from any stage reaches ShowException.
 */
#include "Startup.h"

#include "Forms.h"
#include "Unit1.h"
#include "Unit2.h"

int StartUp(const std::function<void()>& createForms) {
    try {
        Application->Initialize();
        createForms();
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(&exception);
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& exception) {
            Application->ShowException(&exception);
        }
    }
    return 0;
}

void CreateProgramForms() {
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
}
