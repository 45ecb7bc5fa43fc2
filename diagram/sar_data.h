// The SAR converter readout: while the pointer rests on it, it starts
// conversions and streams the 16 result registers at 50 Hz, drawing IN1,
// IN2, BAT and the temperature into an off-screen image; its "SAR Control"
// window mirrors and sets the input-selection bits and calibrates the
// temperature.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "diagram/streaming_widget.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TSARData;

class TSARControlForm : public QWidget {
 public:
  TSARControlForm();
  // Boxes and radio buttons from the input-selection register (19).
  void ShowSelection(uint8_t selection);
  // The readout the controls act on.
  void SetReadout(TSARData* readout) { this->readout = readout; }

  QCheckBox *in1Enabled, *in2Enabled, *batEnabled, *tempEnabled;
  QRadioButton *in1Voltage, *in1Resistance, *in2Voltage, *in2Resistance, *biasInternal, *biasExternal;
  QRadioButton *temp1, *temp2;
  QLineEdit* reference;
  QPushButton* calibrate;

 private:
  void Select(uint8_t mask, bool set);
  void CalibrateClick();

  TSARData* readout = nullptr;
};

class TSARData : public TStreamingShape {
 public:
  // The SAR registers are page 3, registers 0..69 of `device`: the window
  // covers all of them, so every byte it reads is one that is refreshed.
  static constexpr int kPage = 3;
  static constexpr int kRegisters = 70;
  static constexpr int kSelectionRegister = 19;
  // The calibration file, in the working directory.
  static constexpr const char* kCalibrationFile = "t";
  // It holds one number: anything longer is not a calibration file.
  static constexpr size_t kMaxCalibrationFileSize = 4096;

  TSARData(int device, QWidget* owner, const float* rect);
  ~TSARData() override;

  void Place(float scale, int dx, int dy) override;
  void Draw(TCanvas* canvas) override;
  bool Click(int x, int y) override;
  void OnHighlighted() override;
  void OnUnhighlighted() override;
  void Refresh() override;
  // Each pass of its own stream takes the two temperature conversions in
  // turn and re-arms the next conversion.
  void StreamReport(int page, int reg, int count) override;

  // Ends the stream: the refresh stops and so do the conversions.
  void StopStream();
  // Sets or clears `mask` in the input-selection register and writes it.
  void WriteSelection(uint8_t mask, bool set);
  // Sets the factor so that the temperature last read shows as `celsius`,
  // stores it in the calibration file and uses it at once. "" when done,
  // else what was wrong (nothing changed unless only the storing failed).
  std::string Calibrate(double celsius);

  // The four lines of the last refresh.
  const std::string& Line(int i) const { return lines[i & 3]; }
  bool IsCalibrated() const { return calibrated; }
  float GetCalibration() const { return calibration; }
  bool ShowsBitmap() const { return showBitmap; }
  const TCanvas& Bitmap() const { return bitmap; }
  // The "SAR Control" window, built at this call when it is not yet (none
  // for a readout without an owner: a headless load).
  TSARControlForm* ControlForm();
  bool HasControlForm() const { return control != nullptr; }
  // Top and bottom pixel rows of line `i` in the bitmap.
  std::pair<int, int> LineRows(int i) const;

 private:
  void StartConversions();
  void ComputeLines();
  // The lines into the image; DrawLines also copies it onto the diagram.
  void RenderLines();
  void DrawLines();
  double Volts(int reg, double vref) const;

  TCanvas bitmap;
  bool showBitmap = true;
  bool firstDraw = true;
  bool tempToggle = true;
  bool calibrated = false;
  float calibration = 1.0f;
  double temperature = 293.15;
  std::string lines[4];
  // The window is one of the diagram's: built only for a readout with an owner.
  bool windowed = false;
  // The input selection the window shows, kept while it is not built.
  uint8_t shownSelection = 0;
  std::unique_ptr<TSARControlForm> control;
};
