/*
 * Builds the Fit Options window and ties its controls through a Binder to
 * workspace().fitRun.settings and to the fit's MultiThreadingOff flag. The binder writes edits
 * into those settings, and on showState it copies the settings back into the controls. Max
 * Iterations is kept outside the binder. Its text is checked when editing ends and stored only if
 * it is a whole number from 1 to 100000, and showState rewrites the field from the stored value.
 * The window refreshes itself when the session reports changed fit parameters, but only while it
 * is visible.
 */
#include "ui/fit_options.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <cmath>

#include "core/format.h"

namespace pelta {

TFitOptions::TFitOptions(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
  setWindowTitle("Fit Options");
  buildLayout();
  bindControls();
  connectControls();
  // Called after binding so the controls start from the stored settings.
  showState();
}

void TFitOptions::buildLayout() {
  auto* order = new QGroupBox("Order");
  auto* orderLayout = new QVBoxLayout(order);
  orderLayout->addWidget(FirstOrder = Named(new QRadioButton("First Order"), "FirstOrder"));
  orderLayout->addWidget(SecondOrder =
                             Named(new QRadioButton("First and Second Order"), "SecondOrder"));
  auto* form = new QFormLayout;
  form->addRow("Max Iterations", MaxIterations = Named(new QLineEdit, "MaxIterations"));
  form->addRow("Convergence ratio", ConvergenceRatio = Named(new QLineEdit, "ConvergenceRatio"));
  form->addRow("Initial Step", InitialStep = Named(new QLineEdit, "InitialStep"));
  form->addRow("Good fit test (0.5<R<1)", GoodFitTest = Named(new QLineEdit, "GoodFitTest"));
  Weighting = Named(new QComboBox, "Weighting");
  // Each item stores its FitWeighting value as item data.
  Weighting->addItem("from the data errors", static_cast<int>(FitWeighting::kData));
  Weighting->addItem("from the model (Pearson)", static_cast<int>(FitWeighting::kModel));
  Weighting->addItem("Poisson likelihood", static_cast<int>(FitWeighting::kPoisson));
  Weighting->setToolTip(
      "Weights of count fits (All Grps, F,B, single groups). With few counts per point the\n"
      "data errors pull fitted levels low; weights from the model and the Poisson likelihood\n"
      "do not. An asymmetry is always weighted by its data errors.");
  form->addRow("Weights", Weighting);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(order);
  layout->addLayout(form);
  layout->addWidget(VerboseOutput = Named(new QCheckBox("Verbose Output"), "VerboseOutput"));
  layout->addWidget(AnimatedFitting = Named(new QCheckBox("Animated Fitting"), "AnimatedFitting"));
  layout->addWidget(MultiThreadingOff =
                        Named(new QCheckBox("Multi-threading off"), "MultiThreadingOff"));
}

void TFitOptions::bindControls() {
  FitSettings& s = session_.workspace().fitRun.settings;
  // The two radio buttons stand for order values 1 and 2.
  bind_.choice<int>({{FirstOrder, 1}, {SecondOrder, 2}}, s.order, {});
  bind_.number(ConvergenceRatio, s.convergenceRatio, "%7g", {});
  bind_.number(InitialStep, s.initialStep, "%7g", {});
  // R is kept inside 0.5 .. 0.999 as the good-fit test uses it.
  bind_.number(GoodFitTest, s.goodFitConfidence, "%g", [this] {
    FitSettings& fs = session_.workspace().fitRun.settings;
    // Clamping after the write and then calling showState puts the corrected value back into the
    // field, so an entry of 2 shows as the clamped value rather than 2.
    fs.goodFitConfidence = ClampedConfidence(fs.goodFitConfidence);
    showState();
  });
  bind_.check(VerboseOutput, s.verbose, {});
  bind_.check(AnimatedFitting, s.animatedFitting, {});
  bind_.combo(Weighting, s.weighting, {});
  // The fit-mode choice of the Analyse window ticks and unticks the same flag.
  bind_.check(MultiThreadingOff, session_.workspace().fit.MultiThreadingOff, {});
}

void TFitOptions::connectControls() {
  connect(MaxIterations, &QLineEdit::editingFinished, this, [this] { iterationsEdited(); });
  // Choosing a fit mode ticks or unticks "Multi-threading off".
  connect(&session_, &Session::fitParametersChanged, this, [this] {
    // Skipped while hidden. TFitForm::showOptions calls showState before showing the window, so a
    // hidden window still catches up.
    if (isVisible()) showState();
  });
}

void TFitOptions::iterationsEdited() {
  const std::optional<double> v = FieldNumber(MaxIterations);
  // Empty or unreadable text, values below 1, fractions and anything above 100000 are dropped
  // without a message. For example, "250" is stored as 250, while "2.5" and "0" leave the setting
  // unchanged until showState rewrites the field.
  if (!v || *v < 1 || *v != std::trunc(*v) || *v > 100000) return;
  session_.workspace().fitRun.settings.maxIterations = static_cast<int>(*v);
}

void TFitOptions::showState() {
  const auto scope = bind_.scope();
  bind_.show();
  // "%3d" pads small counts, so 50 shows as " 50".
  MaxIterations->setText(Q(Format("%3d", session_.workspace().fitRun.settings.maxIterations)));
}

}  // namespace pelta
