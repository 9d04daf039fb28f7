#pragma once
// "Fit Options": the minimiser's settings (order, iterations, convergence ratio, initial step,
// verbose output, the confidence of the good-fit test, animated fitting, multi-threading) and
// the weighting of count fits.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include "ui/binding.h"
#include "ui/session.h"

namespace pelta {

class TFitOptions : public QWidget {
  Q_OBJECT
public:
  explicit TFitOptions(Session& session, QWidget* parent = nullptr);
  void showState();

  QRadioButton *FirstOrder, *SecondOrder;
  QLineEdit *MaxIterations, *ConvergenceRatio, *InitialStep, *GoodFitTest;
  QCheckBox *VerboseOutput, *AnimatedFitting, *MultiThreadingOff;
  QComboBox* Weighting;

private:
  void buildLayout();
  void bindControls();
  void connectControls();
  void iterationsEdited();

  Session& session_;
  Binder bind_{this};
};

}  // namespace pelta
