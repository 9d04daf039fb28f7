#pragma once
// "Spectral Moments": peak, mean, widths and asymmetry of the current maximum-entropy
// spectrum, running averages over the spectra computed since "Reset Ave", and lines of
// either for the fit table.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/binding.h"
#include "ui/session.h"

namespace pelta {

class TMoment : public QWidget {
  Q_OBJECT
public:
  explicit TMoment(Session& session, QWidget* parent = nullptr);

  // Settings -> controls, then the moments of the current spectrum.
  void showState();
  // "Recalc": the moments of the current spectrum; a spectrum not yet averaged joins the
  // running averages.
  void recalculate();
  void resetAverages();
  void addToFitTable();
  void addAveragesToFitTable();

  QLineEdit *CutoffEdit, *XMinEdit, *XMaxEdit;
  QPlainTextEdit* ResultMemo;
  std::array<QLabel*, 7> AveLabels;
  QLabel* CountLabel;
  QPushButton *RecalcButton, *ResetAveButton, *AddToFitTableButton, *AddAveToFitTableButton,
      *CloseButton;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void buildLayout();
  void bindControls();
  void connectControls();
  void connectToSession();
  void showAverages();
  void appendToFitTable(const std::array<double, 7>& values);

  Session& session_;
  Binder bind_{this};
};

}  // namespace pelta
