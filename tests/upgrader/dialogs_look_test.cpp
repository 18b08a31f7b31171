// The download wizard's look on the real toolkit (GTK under Xvfb), in every
// language of the catalogue: each group box's title ends above the first
// line inside it, and a disabled button's text is drawn in another colour
// than an enabled one's (Next while downloading, Cancel on the last page).
// The texts are the catalogue's own, the form the embedded description.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <string>

#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/ui/UITestSupport.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderWizard.h"

using namespace qorv;
using namespace qorv::platform;
using qorv::platform::testing::RunUntil;

namespace {

class WizardLookTest : public qorv::platform::testing::GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Application->SetTitle("Qorv");
    up = new TauAutoUpgrader(nullptr);
  }
  void TearDown() override {
    if (auAutoUpgraderWizardForm != nullptr) FreeAndNil(auAutoUpgraderWizardForm);
    if (up != nullptr) up->Free();
    ApplyCatalogueLanguage(TauAutoUpgraderLanguage::wlAuto);
  }

  // Opens the wizard in Language with the downloading page's texts, and
  // waits until the toolkit has laid it out.
  TauAutoUpgraderWizardForm* Open(TauAutoUpgraderLanguage Language) {
    ApplyCatalogueLanguage(Language);
    ShowUpgradeWizard(up);
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    w->FileURL->SetText("http://portal.example/download/Qorv.exe");
    w->AllDownloading->SetCaption(FormatCatalogueText(9, {1, 1}));
    w->LFileSize->SetCaption(FormatCatalogueText(6, {2816.0}));
    auto* cancel = static_cast<GtkWidget*>(w->CancelBtn->NativeWidget());
    EXPECT_TRUE(RunUntil([&] {
      GtkAllocation a;
      gtk_widget_get_allocation(cancel, &a);
      return gtk_widget_get_mapped(cancel) && a.width == 75;
    }));
    Settle();
    return w;
  }
  // Lets the toolkit lay out and draw what changed: the loop runs for a
  // moment.
  static void Settle() { RunUntil([] { return false; }, 300); }

  TauAutoUpgrader* up = nullptr;
};

// A label's text in the coordinates of its window: the logical line and
// the inked pixels, top and bottom.
struct TextBox {
  int top, bottom, inkTop, inkBottom;
};

TextBox TextOf(GtkWidget* Label) {
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(Label));
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  int x = 0, y = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(Label), &x, &y);
  return TextBox{y + logical.y, y + logical.y + logical.height, y + ink.y, y + ink.y + ink.height};
}

GtkWidget* GroupTitle(TControl* Group) {
  GtkWidget* title = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(Group->NativeWidget()));
  for (GList* l = children; l != nullptr; l = l->next)
    if (GTK_IS_FRAME(l->data)) title = gtk_frame_get_label_widget(GTK_FRAME(l->data));
  g_list_free(children);
  return title;
}

// The darkest pixel a widget draws, as the sum of its three channels: the
// text's colour on a button, whose face and border are light.
int DarkestPixel(GtkWidget* Widget) {
  const int width = gtk_widget_get_allocated_width(Widget), height = gtk_widget_get_allocated_height(Widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  gtk_widget_draw(Widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int darkest = 3 * 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = data + y * stride + x * 4;
      darkest = std::min(darkest, p[0] + p[1] + p[2]);
    }
  cairo_surface_destroy(surface);
  return darkest;
}

TEST_F(WizardLookTest, EveryGroupTitleEndsAboveTheFirstLineInItInEveryLanguage) {
  for (int k = 1; k <= kCatalogueLanguageCount; ++k) {
    const auto language = static_cast<TauAutoUpgraderLanguage>(k);
    SCOPED_TRACE(GetEnumName(TauAutoUpgraderLanguageInfo(), k));
    TauAutoUpgraderWizardForm* w = Open(language);
    const std::pair<TControl*, TControl*> groups[] = {{w->LCurrentFile, w->LDownloadingFileFrom},
                                                      {w->LAllFiles, w->AllDownloading}};
    for (const auto& [group, first] : groups) {
      SCOPED_TRACE(group->Name() + ": \"" + group->Caption() + "\" over \"" + first->Caption() + "\"");
      GtkWidget* title = GroupTitle(group);
      ASSERT_NE(title, nullptr);
      const TextBox t = TextOf(title);
      const TextBox f = TextOf(static_cast<GtkWidget*>(first->NativeWidget()));
      GtkAllocation titleBox, firstBox;
      gtk_widget_get_allocation(title, &titleBox);
      gtk_widget_get_allocation(static_cast<GtkWidget*>(first->NativeWidget()), &firstBox);
      // The title's line ends where the first line starts at the latest,
      // and their inked pixels are apart.
      EXPECT_LE(titleBox.y + titleBox.height, firstBox.y);
      EXPECT_LE(t.bottom, f.top);
      EXPECT_GE(f.inkTop - t.inkBottom, 2) << "title ink " << t.inkTop << ".." << t.inkBottom << ", first line ink "
                                           << f.inkTop << ".." << f.inkBottom;
    }
    FreeAndNil(auAutoUpgraderWizardForm);
  }
}

TEST_F(WizardLookTest, ADisabledButtonLooksDisabled) {
  TauAutoUpgraderWizardForm* w = Open(TauAutoUpgraderLanguage::wlEnglish);
  auto* next = static_cast<GtkWidget*>(w->FinishBtn->NativeWidget());
  auto* cancel = static_cast<GtkWidget*>(w->CancelBtn->NativeWidget());
  ASSERT_FALSE(w->FinishBtn->Enabled());
  const int disabledNext = DarkestPixel(next), enabledCancel = DarkestPixel(cancel);
  // Enabled text is near black; a disabled one is a clear grey.
  EXPECT_GT(disabledNext, enabledCancel + 3 * 48) << "Next while downloading looks like Cancel";

  w->ShowUpgradeCompleted();
  ASSERT_FALSE(gtk_widget_get_sensitive(cancel));
  Settle();
  const int enabledOK = DarkestPixel(next), disabledCancel = DarkestPixel(cancel);
  EXPECT_GT(disabledCancel, enabledOK + 3 * 48) << "Cancel on the last page looks like OK";
  EXPECT_LE(std::abs(enabledOK - enabledCancel), 3 * 16) << "an enabled button's text is near black either way";
}

}  // namespace
