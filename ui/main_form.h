#pragma once
// The main window ("Pelta Main Menu"): the header of the current run, the run-number box
// with the load, step and co-add buttons, and the menu that opens every tool window.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>

#include "ui/session.h"
#include "workspace/run_navigation.h"

namespace pelta {

class TOpenFileForm;
class Tsetup2;
class TSetupForm;

class TPeltaMainForm : public QMainWindow {
  Q_OBJECT
public:
  // The program's session: it has the run loader (Session::loader).
  explicit TPeltaMainForm(Session& session);

  // Header panels, top to bottom.
  QLabel *RunNumber, *Title, *Temperature, *Field, *Comment, *Started, *Stopped, *Histograms,
      *Events, *Directory;
  QLabel* StatusText;  // the status bar's one field
  QLineEdit* Edit1;    // run number
  QPushButton *LOAD, *Button1, *Button2, *LoadPrev, *LoadNext, *CO_ADD, *CO_ADDprev, *CO_ADDnext;
  QAction *Open1, *Save1, *SaveAs1, *LoadFitLibraries, *PrinterSetup, *CoSubMode, *Setup1,
      *GenerateTestData, *DegradeStatistics, *HistogramReport, *Exit1, *Logbook1, *Group1,
      *Periods1, *PlotData, *PlotParameters, *PlotGLE, *HardCopy, *Analyse1, *Model1, *MaxEnt1,
      *Fourier1, *About1;
  QMenu *FileMenu, *PlotMenu, *HelpMenu;

  // The main window's own dialogs: "Open...", "Setup" and the initialisation-file editor.
  TOpenFileForm* openFileForm() const { return openFileForm_; }
  Tsetup2* setupDialog() const { return setupDialog_; }
  TSetupForm* iniEditor() const { return iniEditor_; }

  // Shows the menu items whose windows exist in this build.
  void updateMenus();
  // First show and every activation: settings check (first time), run box, Directory line,
  // window width.
  void activated();

public slots:
  void loadRun();             // "LOAD", Return in the run box, and every reload of the run
  void stepBack();            // "<< STEP": the run box only
  void stepForward();         // "STEP >>"
  void loadPrevious();        // "<< LOAD"
  void loadNext();            // "LOAD >>"
  void coAddRun();            // "CO-ADD"
  void coAddPrevious();       // "<< CO-ADD"
  void coAddNext();           // "CO-ADD >>"
  void openRunFile();         // "Open..."
  void toggleCoSubMode();     // "Co-sub mode"
  void openSetup();           // "Setup"
  void showFullDirectory();   // a click on a shortened Directory line
  void showGroupingWindow();  // "Group", loading a run first when there is none

protected:
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void buildLayout();
  void buildMenus();
  void connectControls();
  void connectToSession();
  QLabel* panel(const char* name, const std::string& caption);
  QPushButton* button(const char* name, const char* caption);
  void showRunView();
  void showEventsLine();
  // Takes the run box into LastRunLoaded; false (with a message) when it is not a run number.
  bool takeRunBox();
  void showRunBox();
  // A load by run number: from the run box, or (after a step) from LastRunLoaded.
  void openRun(bool fromRunBox, bool coAdd);
  void openRunFromFileWindow();
  void showLoadedRun(bool coAdd);
  void setButtonsEnabled(bool on);
  // A step from the run box, then a load by run number unless `load` is null.
  void step(std::string (*move)(StepContext&, StepSender), StepSender sender, bool load,
            bool coAdd);
  void updateDirectoryAndWidth();
  // The busy dialog of a slow read (watchSlowReads) and its end after every load.
  void watchSlowReads();
  void readFinished();

  Session& session_;
  TOpenFileForm* openFileForm_ = nullptr;
  Tsetup2* setupDialog_ = nullptr;
  TSetupForm* iniEditor_ = nullptr;
  bool firstActivation_ = true;
  bool activating_ = false;
  int previousLongest_ = 52;
  QElapsedTimer readWatch_;
  QPointer<QProgressDialog> busy_;
};

}  // namespace pelta
