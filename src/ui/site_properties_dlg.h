#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commands/filter_test_command.h"
#include "engine/site_table.h"
#include "platform/internet_client.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class CSitePropertiesDlg;
}

namespace rs {

// A row's properties: its address and its three filters. An expression that
// cannot be used is shown with its reason below its field, and OK is refused
// until it is mended. "Preview" reads the page now, off the UI thread, and
// shows the text the filters as typed leave.
class CSitePropertiesDlg final : public QDialog {
  Q_OBJECT

 public:
  // Reads the page for the preview on a worker thread; a set `cancel` ends
  // the read at once.
  using PageReader = std::function<FilteredPage(const std::string& address, const SiteFilterTexts& filters,
                                                const std::atomic<bool>& cancel)>;

  CSitePropertiesDlg(const std::string& address, const SiteFilterTexts& filters, PageReader reader,
                     QWidget* parent = nullptr);
  // Ends a preview's read and waits for its thread, which a cancelled read
  // leaves at once.
  ~CSitePropertiesDlg() override;

  // The filters as typed, lines ended by "\n".
  SiteFilterTexts filters() const;

  // Reads the certificate the site presents now on a worker thread; a set
  // `cancel` ends the read at once. None with the reason in `failure`.
  using CertificateReader = std::function<std::optional<PresentedCertificate>(
      const std::string& address, std::string* failure, const std::atomic<bool>& cancel)>;
  // Shows "Trust this site's certificate", ticked when the row trusts one
  // (`pinned`, its fingerprint), and the certificate the site presents now.
  void ShowCertificate(const std::string& pinned, CertificateReader reader);
  // The fingerprint the row is to trust: the presented certificate's while
  // the box is ticked (the one trusted before while none could be read),
  // empty while it is not.
  std::string pinnedCertificate() const;

  // The parts a test looks at.
  QPlainTextEdit& field(int which) const;  // 0 Only, 1 Ignore, 2 IgnoreLines
  QLabel& error(int which) const;
  QPushButton& okButton() const;
  QPushButton& previewButton() const;
  QPlainTextEdit& previewText() const;
  QLabel& previewSummary() const;
  QCheckBox& trustCheck() const;
  QLabel& certificateText() const;

  void accept() override;

 signals:
  // A preview's outcome is shown.
  void previewShown();
  // The presented certificate (or why there is none) is shown.
  void certificateShown();

 private:
  // Shows the first expression of each field that cannot be used; true when
  // every one can.
  bool Validate();
  void StartPreview();
  void ShowPreview(const FilteredPage& page);
  void EndPreviewThread();
  void ShowPresented(const std::optional<PresentedCertificate>& presented, const std::string& failure);

  std::unique_ptr<Ui::CSitePropertiesDlg> m_ui;
  std::string m_address;
  PageReader m_reader;
  std::atomic<bool> m_cancel = false;
  std::thread m_preview;
  std::string m_pinned;
  std::optional<PresentedCertificate> m_presented;
  std::atomic<bool> m_certificateCancel = false;
  std::thread m_certificateRead;
};

// The line that sums up a preview: how much the filters left out.
QString PreviewSummaryText(const FilteredPage& page);

}  // namespace rs
