// The GTK 3 backend. Every control's peer is one widget placed by a
// container of our own (QorvFixed) that gives each child exactly the
// rectangle the control asks for, whatever the theme's minimum sizes, so
// that the pixel layouts of the form descriptions hold. Main thread only.
//
// What is where: QorvFixed, the container that places children at exact
// rectangles (GObject boilerplate first); fontDescription, and contained(),
// which keeps handlers' exceptions out of GTK's frames; then GtkBackend:
// the backend's entry points (*_impl: peers, updates, measuring, the
// message box) followed by the helpers they share (windows, borders, size,
// icon and state; placing and fonts; drawing and key callbacks);
// MakeGtkBackend at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/core/Marks.h"
#include "platform/ui/Forms.h"
#include "platform/ui/linux/GtkCompat.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UIInternal.h"

namespace {

// ---------------------------------------------------------------------------
// QorvFixed: a GtkFixed whose children get the rectangle stored with them.

struct ChildRect {
  // A child's rectangle in its QorvFixed parent's coordinates, stored on the child under kRectKey.
  int x, y, w, h;
};

const char* const kRectKey = "qorv-rect";

// The instance and class structs add nothing to GtkFixed. The type differs from GtkFixed only in
// the class methods that qorv_fixed_class_init overrides.
struct QorvFixed {
  GtkFixed parent;
};
struct QorvFixedClass {
  GtkFixedClass parent_class;
};

GType qorv_fixed_get_type();
// Set in class_init and used to chain up to GtkFixed's size_allocate.
gpointer qorv_fixed_parent_class = nullptr;

// GtkFixed first allocates itself and its children at their own positions. Each visible child that
// has a ChildRect is then allocated again at exactly that rectangle, with width and height clamped
// to at least 1. Children without a rect keep GtkFixed's allocation.
void qorv_fixed_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  GTK_WIDGET_CLASS(qorv_fixed_parent_class)->size_allocate(widget, allocation);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* child = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(child)) continue;
    auto* r = static_cast<ChildRect*>(g_object_get_data(G_OBJECT(child), kRectKey));
    if (!r) continue;
    // GTK wants a size request before an allocation; the answer is not used.
    int minW = 0, minH = 0;
    gtk_widget_get_preferred_width(child, &minW, nullptr);
    gtk_widget_get_preferred_height(child, &minH, nullptr);
    // Allocations are relative to the nearest GdkWindow. A window-less container therefore offsets
    // its children by its own allocation: at (10,20), a child rect at (5,5) becomes (15,25). A
    // container with its own window uses the rect as given.
    GtkAllocation a{allocation->x + r->x, allocation->y + r->y, std::max(r->w, 1), std::max(r->h, 1)};
    if (gtk_widget_get_has_window(widget)) {
      a.x = r->x;
      a.y = r->y;
    }
    gtk_widget_size_allocate(child, &a);
  }
  // Frees only the list, which the caller owns; the children are not freed.
  g_list_free(children);
}

// The container requests zero size, so the themes' minimum sizes of its children never enlarge a
// window. A fixed-size form gets its size from the size request that applyFormSize puts on the
// container.
void qorv_fixed_preferred_zero(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

// Keeps the parent class before overriding allocation and the width and height requests.
void qorv_fixed_class_init(gpointer klass, gpointer) {
  qorv_fixed_parent_class = g_type_class_peek_parent(klass);
  GtkWidgetClass* wc = GTK_WIDGET_CLASS(klass);
  wc->size_allocate = qorv_fixed_size_allocate;
  wc->get_preferred_width = qorv_fixed_preferred_zero;
  wc->get_preferred_height = qorv_fixed_preferred_zero;
}

// Registers the type as a subclass of GtkFixed on the first call. Later calls return the cached
// GType.
GType qorv_fixed_get_type() {
  static GType type = 0;
  if (!type) {
    GTypeInfo info{};
    info.class_size = sizeof(QorvFixedClass);
    info.class_init = qorv_fixed_class_init;
    info.instance_size = sizeof(QorvFixed);
    type = g_type_register_static(GTK_TYPE_FIXED, "QorvFixed", &info, GTypeFlags(0));
  }
  return type;
}

// Signal handlers as GCallback; a function, unlike the macro, takes
// lambdas with commas in them.
template <class F>
GCallback cb(F* f) {
  // The signal callbacks below are captureless lambdas converted to function pointers with unary
  // +. This cast turns them into the GCallback that g_signal_connect takes.
  return reinterpret_cast<GCallback>(f);
}

// The new widget has a floating reference until it is sunk or added to a container.
GtkWidget* newFixed() { return GTK_WIDGET(g_object_new(qorv_fixed_get_type(), nullptr)); }

// Allocates the ChildRect on the first call. The destroy notify passed to g_object_set_data_full
// frees it when the widget is finalized. Queuing a resize on the parent makes the next
// size_allocate apply the new rect. A widget without a parent simply stores the rect until place
// puts it in a container.
void setRect(GtkWidget* w, int x, int y, int width, int height) {
  auto* r = static_cast<ChildRect*>(g_object_get_data(G_OBJECT(w), kRectKey));
  if (!r) {
    r = new ChildRect{};
    g_object_set_data_full(G_OBJECT(w), kRectKey, r, [](gpointer p) { delete static_cast<ChildRect*>(p); });
  }
  *r = ChildRect{x, y, width, height};
  if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_widget_queue_resize(parent);
}

// "&x" marks a mnemonic; GTK marks it with "_".
std::string mnemonic(const std::string& s) {
  // "&Save && Exit_now" becomes "_Save & Exit__now". A single & marks the next character as the
  // mnemonic, && is a literal &, and a literal _ is doubled so that GTK does not read it as a
  // mark. A trailing lone & becomes "_".
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace qorv::platform::detail {

namespace {

// Uses the same size rule as the headless measure: Height -12 gives 12 px, and Height 16 gives
// 16*3/4 = 12 px. The size is absolute, in Pango units. The caller frees the description.
PangoFontDescription* fontDescription(const TFont& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.Name().c_str());
  int px = f.Height() < 0 ? -f.Height() : std::max(1, f.Height() * 3 / 4);
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  pango_font_description_set_weight(d, f.Style().Contains(fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.Style().Contains(fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// The toolkit's calls into the controls' handlers (UIInternal.h).
template <class F>
auto contained(F&& f) -> decltype(f()) {
  // Every GTK signal handler in this file that calls into a control goes through this wrapper.
  return detail::ContainToolkitCall("a toolkit event", std::forward<F>(f));
}

// Each control with a peer has exactly one entry in peers_. widget holds the reference taken by
// g_object_ref_sink, which DestroyPeer_impl releases.
struct Peer {
  GtkWidget* widget = nullptr;     // placed in the parent's container; the window for forms
  GtkWidget* container = nullptr;  // where children go
  GtkWidget* frame = nullptr;      // group box frame
  // A TImage's picture, scaled to its DestRect. It is dropped on Bounds and State updates, and
  // drawGraphic builds it again on the next draw.
  GdkPixbuf* pixbuf = nullptr;     // image cache
  bool adopted = false;
};

class GtkBackend final : public UIBackend {
public:
  // Loads the CSS screen-wide at application priority, so it overrides the theme's rules for every
  // button, entry and progress bar. The screen keeps its own reference to the provider, so this
  // reference can be dropped at once.
  GtkBackend() {
    GtkCssProvider* css = gtk_css_provider_new();
    // Compact buttons and entries, so that 75 x 23 buttons and 21-pixel
    // edits show their text as the layouts expect.
    gtk_css_provider_load_from_data(css,
                                    "button { min-height: 0; min-width: 0; padding: 0 4px; }"
                                    "entry { min-height: 0; padding: 0 3px; }"
                                    "progressbar trough, progressbar progress { min-height: 4px; }",
                                    -1, nullptr);
    if (GdkScreen* screen = gdk_screen_get_default())
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  UIBackendKind Kind() const override { return UIBackendKind::Gtk; }

  // The first matching cast wins. Forms, labels, buttons, edits, progress bars and group boxes are
  // tested before the TWinControl and painted-control fallbacks.
  void CreatePeer_impl(TControl& c) override {
    Peer p;
    if (auto* form = dynamic_cast<TForm*>(&c)) {
      createWindow(*form, p);
    } else if (auto* label = dynamic_cast<TLabel*>(&c)) {
      p.widget = gtk_label_new(nullptr);
      gtk_label_set_use_underline(GTK_LABEL(p.widget), label->ShowAccelChar());
    } else if (dynamic_cast<TButton*>(&c)) {
      p.widget = gtk_button_new_with_mnemonic("");
      // Each handler gets the control as user data. DestroyPeer_impl disconnects handlers by that
      // data, so no callback reaches a control after its peer is gone.
      g_signal_connect(p.widget, "clicked", cb(+[](GtkButton*, gpointer d) {
                         contained([d] { static_cast<TButton*>(d)->Click(); });
                       }),
                       &c);
    } else if (dynamic_cast<TEdit*>(&c)) {
      p.widget = gtk_entry_new();
      g_signal_connect(p.widget, "changed", cb(+[](GtkEditable* e, gpointer d) {
                         contained([e, d] {
                           static_cast<TEdit*>(d)->TextChangedByToolkit(gtk_entry_get_text(GTK_ENTRY(e)));
                         });
                       }),
                       &c);
      g_signal_connect(p.widget, "key-press-event", G_CALLBACK(entryKey), &c);
      g_signal_connect(p.widget, "activate", cb(+[](GtkEntry*, gpointer d) {
                         contained([d] {
                           // Enter in an edit goes to the parent form here. The window's key-press
                           // handler passes on Enter when an entry has the focus, so the form
                           // receives it only once.
                           if (TForm* f = static_cast<TEdit*>(d)->ParentForm()) f->DialogKey(VK_RETURN);
                         });
                       }),
                       &c);
    } else if (dynamic_cast<TProgressBar*>(&c)) {
      p.widget = gtk_progress_bar_new();
    } else if (dynamic_cast<TGroupBox*>(&c)) {
      // The group box's container is the QorvFixed itself, and the frame is one more child of it
      // at (0,0). The Bounds update sizes the frame to cover the whole control.
      p.widget = newFixed();
      p.container = p.widget;
      p.frame = gtk_frame_new(nullptr);
      gtk_fixed_put(GTK_FIXED(p.widget), p.frame, 0, 0);
      gtk_widget_show(p.frame);
    } else if (dynamic_cast<TWinControl*>(&c)) {
      p.widget = newFixed();
      p.container = p.widget;
      // Without its own GdkWindow, the panel draws on its parent's window. drawPanel adds the
      // bevel.
      gtk_widget_set_has_window(p.widget, FALSE);
      g_signal_connect(p.widget, "draw", G_CALLBACK(drawPanel), &c);
    } else {
      // Images, bevels and other painted controls.
      p.widget = gtk_drawing_area_new();
      // The drawing area gets the backend as user data and the control as object data, because
      // drawGraphic needs peers_ to reach the cached pixbuf.
      g_signal_connect(p.widget, "draw", G_CALLBACK(drawGraphic), this);
      g_object_set_data(G_OBJECT(p.widget), "qorv-control", &c);
    }
    // Sinks the floating reference into one the peer owns. This keeps the widget alive while it is
    // out of a container, as during a ZOrder update, until DestroyPeer_impl unrefs it.
    g_object_ref_sink(p.widget);
    SetNativeWidget(c, p.widget);
    // Stored before place and the updates, because both look the control up in peers_.
    peers_[&c] = p;
    // Forms are toplevel windows, so they are never put in a parent's container.
    if (!dynamic_cast<TForm*>(&c)) place(c);
    // Pushes every aspect to the new widget once. Visible comes last, so the widget is shown only
    // after its text, font, state and bounds are set.
    for (ControlAspect a : {ControlAspect::Text, ControlAspect::Font, ControlAspect::Enabled, ControlAspect::State,
                            ControlAspect::Bounds, ControlAspect::Visible})
      Update_impl(c, a);
  }

  // Wraps a widget made elsewhere. Only placement, bounds and visibility are applied, and no
  // signals are connected.
  void AdoptPeer_impl(TControl& c, void* widget) override {
    Peer p;
    p.widget = GTK_WIDGET(widget);
    p.adopted = true;
    g_object_ref_sink(p.widget);
    SetNativeWidget(c, p.widget);
    peers_[&c] = p;
    place(c);
    Update_impl(c, ControlAspect::Bounds);
    Update_impl(c, ControlAspect::Visible);
  }

  // Copies the peer and erases it before destroying the widget, so that a draw callback that runs
  // during destruction finds no entry. Destroying the widget does not end the peer's reference:
  // the final unref does.
  void DestroyPeer_impl(TControl& c) override {
    auto it = peers_.find(&c);
    if (it == peers_.end()) return;
    Peer p = it->second;
    peers_.erase(it);
    if (p.pixbuf) g_object_unref(p.pixbuf);
    g_signal_handlers_disconnect_matched(p.widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &c);
    gtk_widget_destroy(p.widget);
    g_object_unref(p.widget);
  }

  void Update_impl(TControl& c, ControlAspect aspect) override {
    auto it = peers_.find(&c);
    // Updates that come before a control has a peer, or after it has lost one, do nothing.
    if (it == peers_.end()) return;
    Peer& p = it->second;
    auto* form = dynamic_cast<TForm*>(&c);
    switch (aspect) {
      case ControlAspect::Bounds:
        if (form) {
          applyFormSize(*form, p);
          gtk_window_move(GTK_WINDOW(p.widget), form->Left(), form->Top());
        } else {
          setRect(p.widget, c.Left(), c.Top(), c.Width(), c.Height());
          // The frame's title lies at the group's top and its line runs
          // through the title's middle, as the class library draws a group
          // box: the form descriptions put the first line inside at the
          // title's height.
          if (p.frame) setRect(p.frame, 0, 0, c.Width(), c.Height());
          // The cached pixbuf was scaled for the old size. Dropping it makes the next draw scale
          // again.
          if (p.pixbuf) {
            g_object_unref(p.pixbuf);
            p.pixbuf = nullptr;
          }
        }
        break;
      case ControlAspect::Visible:
        // A form's window appears only when the form is shown; a control's
        // widget follows its Visible. A modal form knows its owner before
        // it is mapped, so that the window manager places it above at once.
        if (form && form->Modal() && c.Visible()) attachToOwner(*form, p);
        if (c.Visible()) gtk_widget_show(p.widget);
        else gtk_widget_hide(p.widget);
        break;
      case ControlAspect::Text: {
        const std::string& t = c.Caption();
        if (form) gtk_window_set_title(GTK_WINDOW(p.widget), windowTitle(t).c_str());
        else if (auto* l = dynamic_cast<TLabel*>(&c))
          l->ShowAccelChar() ? gtk_label_set_text_with_mnemonic(GTK_LABEL(p.widget), mnemonic(t).c_str())
                             : gtk_label_set_text(GTK_LABEL(p.widget), t.c_str());
        else if (dynamic_cast<TButton*>(&c))
          gtk_button_set_label(GTK_BUTTON(p.widget), mnemonic(t).c_str());
        else if (dynamic_cast<TEdit*>(&c)) {
          // Setting an entry's text emits "changed", which calls TextChangedByToolkit. Comparing
          // first stops a change that came from the toolkit from being written back to it.
          if (t != gtk_entry_get_text(GTK_ENTRY(p.widget))) gtk_entry_set_text(GTK_ENTRY(p.widget), t.c_str());
        } else if (p.frame)
          gtk_frame_set_label(GTK_FRAME(p.frame), t.empty() ? nullptr : t.c_str());
        else
          gtk_widget_queue_draw(p.widget);
        break;
      }
      case ControlAspect::Enabled:
        gtk_widget_set_sensitive(p.widget, c.Enabled());
        // The text colour is the control's only while it is enabled.
        applyFont(c, p);
        break;
      case ControlAspect::Font:
        applyFont(c, p);
        break;
      case ControlAspect::Color:
        gtk_widget_queue_draw(p.widget);
        break;
      case ControlAspect::State:
        applyState(c, p);
        break;
      case ControlAspect::Focus:
        gtk_widget_grab_focus(p.widget);
        break;
      case ControlAspect::ZOrder:
        // Removing the widget and putting it back moves it to the end of the container's child
        // list, so GTK draws it above its siblings. Its ChildRect stays attached, so the next
        // allocation places it as before.
        if (GtkWidget* parent = gtk_widget_get_parent(p.widget); parent && !form) {
          // This extra reference keeps the widget alive between remove and put.
          g_object_ref(p.widget);
          gtk_container_remove(GTK_CONTAINER(parent), p.widget);
          gtk_fixed_put(GTK_FIXED(parent), p.widget, c.Left(), c.Top());
          g_object_unref(p.widget);
        }
        break;
    }
  }

  void UpdateForm_impl(TForm& f, FormAspect aspect) override {
    auto it = peers_.find(&f);
    if (it == peers_.end()) return;
    Peer& p = it->second;
    GtkWindow* w = GTK_WINDOW(p.widget);
    switch (aspect) {
      case FormAspect::BorderStyle:
        applyBorder(f, p);
        applyFormSize(f, p);
        break;
      case FormAspect::WindowState:
        switch (f.WindowState()) {
          case wsMaximized:
            gtk_window_maximize(w);
            // Starts the retry timer below, because a window that has just become resizable can
            // refuse a single maximize request.
            insistOnMaximize(w);
            break;
          case wsMinimized: gtk_window_iconify(w); break;
          case wsNormal:
            // Clearing the flag stops any maximize retry still pending on this window.
            g_object_set_data(G_OBJECT(w), kWantMaximized, nullptr);
            gtk_window_unmaximize(w);
            gtk_window_deiconify(w);
            break;
        }
        break;
      case FormAspect::StayOnTop:
        gtk_window_set_keep_above(w, f.StayOnTop());
        break;
      case FormAspect::Icon:
        applyIcon(f, p);
        break;
      case FormAspect::Activate:
        gtk_window_present(w);
        break;
      case FormAspect::Modal:
        // Changes the transient owner along with the modal flag. When the loop ends, attachToOwner
        // detaches the window from its owner.
        gtk_window_set_modal(w, f.Modal());
        attachToOwner(f, p);
        break;
    }
  }

  // A negative wrapWidth leaves the layout unwrapped, and a width of 0 becomes 1 pixel. The height
  // is at least the font's PixelHeight, so empty text still measures one line high.
  TSize MeasureText_impl(const std::string& text, const TFont& font, int wrapWidth) override {
    // One context for every measure: making one loads the screen's font
    // settings, which costs more than laying out a label's text.
    if (measureContext_ == nullptr) measureContext_ = gdk_pango_context_get();
    PangoLayout* layout = pango_layout_new(measureContext_);
    PangoFontDescription* d = fontDescription(font);
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, text.c_str(), -1);
    if (wrapWidth >= 0) {
      pango_layout_set_width(layout, std::max(wrapWidth, 1) * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    pango_font_description_free(d);
    g_object_unref(layout);
    return TSize{w, std::max(h, font.PixelHeight())};
  }

  // Turns GDK's x, y, width and height into left, top, right and bottom: {0, 27, 1920, 1053}
  // becomes {0, 27, 1920, 1080}.
  TRect WorkArea_impl() override {
    GdkRectangle r = gtkcompat::WorkArea();
    return TRect{r.x, r.y, r.x + r.width, r.y + r.height};
  }

  int MessageBox_impl(const std::string& text, const std::string& caption, unsigned flags) override {
    // Icon styles that are not matched show a dialog with no icon type (GTK_MESSAGE_OTHER).
    GtkMessageType type = GTK_MESSAGE_OTHER;
    switch (flags & MB_ICONMASK) {
      case MB_ICONHAND: type = GTK_MESSAGE_ERROR; break;
      case MB_ICONQUESTION: type = GTK_MESSAGE_QUESTION; break;
      case MB_ICONEXCLAMATION: type = GTK_MESSAGE_WARNING; break;
      case MB_ICONASTERISK: type = GTK_MESSAGE_INFO; break;
      default: break;
    }
    // The dialog owner, when there is one, becomes the box's parent window, so the box stays above
    // it.
    TForm* owner = Application->DialogOwner();
    GtkWindow* parent = owner != nullptr ? GTK_WINDOW(owner->NativeWidget()) : nullptr;
    GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), caption.c_str());
    static const std::map<int, const char*> labels{{IDOK, "_OK"},       {IDCANCEL, "_Cancel"}, {IDABORT, "_Abort"},
                                                   {IDRETRY, "_Retry"}, {IDIGNORE, "_Ignore"}, {IDYES, "_Yes"},
                                                   {IDNO, "_No"}};
    // Each button's response id is the MB answer itself, so gtk_dialog_run returns IDYES, IDNO and
    // so on directly.
    for (int id : MessageBoxButtons(flags)) gtk_dialog_add_button(GTK_DIALOG(dlg), labels.at(id), id);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), MessageBoxDefaultAnswer(flags));
    if ((flags & (MB_TOPMOST | MB_SYSTEMMODAL)) != 0 || (owner != nullptr && owner->StayOnTop()))
      gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    // gtk_dialog_run iterates the default main context, so sent messages
    // and timers keep being delivered while the box is up.
    int response = gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    // GTK's own responses are negative, for example GTK_RESPONSE_DELETE_EVENT when the box is
    // closed from its title bar. They are answered as pressing Escape would be.
    if (response <= 0) return MessageBoxEscapeAnswer(flags);
    return response;
  }

  // GTK needs nothing at the start of a modal loop. Modality is set through the Modal form aspect.
  void ModalLoopStarted_impl(TForm&) override {}

private:
  void createWindow(TForm& f, Peer& p) {
    p.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    p.container = newFixed();
    gtk_container_add(GTK_CONTAINER(p.widget), p.container);
    gtk_widget_show(p.container);
    // Returning TRUE keeps GTK from destroying the window itself. Closing is left entirely to the
    // form.
    g_signal_connect(p.widget, "delete-event", cb(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       // The form decides: the close box is a WM_SYSCOMMAND
                       // SC_CLOSE, which a form may intercept.
                       contained([d] { static_cast<TForm*>(d)->Perform(WM_SYSCOMMAND, SC_CLOSE, 0); });
                       return TRUE;
                     }),
                     &f);
    // GTK reports the client area. The outer bounds add the frame metrics: with Border 4 and
    // Caption 23, a 400x300 client at (100,50) becomes {100, 50, 508, 381}. Returning FALSE lets
    // GTK's own configure handling run.
    g_signal_connect(p.widget, "configure-event", cb(+[](GtkWidget* w, GdkEventConfigure*, gpointer d) -> gboolean {
                       auto* form = static_cast<TForm*>(d);
                       int x = 0, y = 0, cw = 0, ch = 0;
                       gtk_window_get_position(GTK_WINDOW(w), &x, &y);
                       gtk_window_get_size(GTK_WINDOW(w), &cw, &ch);
                       TFrameMetrics m = FrameMetrics(form->BorderStyle());
                       contained([&] {
                         form->BoundsChangedByToolkit(
                             TRect{x, y, x + cw + 2 * m.Border, y + ch + 2 * m.Border + m.Caption});
                       });
                       return FALSE;
                     }),
                     &f);
    g_signal_connect(p.widget, "window-state-event",
                     cb(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                       auto* form = static_cast<TForm*>(d);
                       // A window that is both iconified and maximized is reported as minimized.
                       if (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) form->WindowStateChangedByToolkit(wsMinimized);
                       else if (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)
                         form->WindowStateChangedByToolkit(wsMaximized);
                       else
                         form->WindowStateChangedByToolkit(wsNormal);
                       return FALSE;
                     }),
                     &f);
    g_signal_connect(p.widget, "key-press-event", cb(+[](GtkWidget* w, GdkEventKey* e, gpointer d) -> gboolean {
                       auto* form = static_cast<TForm*>(d);
                       // Returning TRUE when the form takes Escape stops the key from reaching the
                       // focused widget.
                       if (e->keyval == GDK_KEY_Escape)
                         return contained([form] { return form->DialogKey(VK_ESCAPE); }) ? TRUE : FALSE;
                       if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) {
                         // A focused button takes Enter itself.
                         GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
                         if (focus && GTK_IS_BUTTON(focus)) return FALSE;
                         // An entry's Enter arrives through its "activate" signal, which calls
                         // DialogKey itself.
                         if (focus && GTK_IS_ENTRY(focus)) return FALSE;
                         return contained([form] { return form->DialogKey(VK_RETURN); }) ? TRUE : FALSE;
                       }
                       return FALSE;
                     }),
                     &f);
    // Finds the form's TWinControl whose native widget has just received the focus, and makes it
    // the active control. A null widget, when the focus is cleared, skips the search.
    g_signal_connect(p.widget, "set-focus", cb(+[](GtkWindow*, GtkWidget* w, gpointer d) {
                       auto* form = static_cast<TForm*>(d);
                       TWinControl* found = nullptr;
                       for (int i = 0; w && i < form->ComponentCount(); ++i) {
                         auto* wc = dynamic_cast<TWinControl*>(form->Components(i));
                         if (wc && wc->NativeWidget() == w) found = wc;
                       }
                       if (found) contained([form, found] { form->SetActiveControl(found); });
                     }),
                     &f);
    // A new window takes its title from the creation parameters. Later title changes come through
    // Text updates.
    const TCreateParams& params = f.Params();
    gtk_window_set_title(GTK_WINDOW(p.widget), windowTitle(params.Caption).c_str());
    applyBorder(f, p);
    gtk_window_set_keep_above(GTK_WINDOW(p.widget), f.StayOnTop());
    applyIcon(f, p);
  }

  // A window that has just become resizable still carries its fixed-size
  // hints until GTK's next layout pass, and a window manager refuses to
  // maximize it then. The request is repeated on a short timer until the
  // window is maximized, the form asks for another state, or the window goes.
  // A form without a caption still needs a name in the window manager's
  // lists and the task bar: the application's title, as a task bar shows it.
  static std::string windowTitle(const std::string& caption) {
    return caption.empty() ? Application->Title() : caption;
  }

  // Data on the window that marks a pending maximize. insistOnMaximize sets it, and a wsNormal
  // update clears it.
  static constexpr const char* kWantMaximized = "qorv-want-maximized";
  static void insistOnMaximize(GtkWindow* w) {
    g_object_set_data(G_OBJECT(w), kWantMaximized, GINT_TO_POINTER(1));
    struct Retry {
      GtkWindow* window;
      int left;
    };
    // The retry holds its own reference to the window, released in the destroy notify, so the
    // timer never touches a freed object. With 40 and --left, maximize is repeated at most 39
    // times, 50 ms apart, before the timer stops.
    auto* retry = new Retry{GTK_WINDOW(g_object_ref(w)), 40};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Retry*>(data);
          GtkWidget* widget = GTK_WIDGET(r->window);
          if (gtk_widget_in_destruction(widget) || !g_object_get_data(G_OBJECT(r->window), kWantMaximized) ||
              gtk_window_is_maximized(r->window) || --r->left <= 0)
            return G_SOURCE_REMOVE;
          gtk_window_maximize(r->window);
          return G_SOURCE_CONTINUE;
        },
        retry,
        [](gpointer data) {
          auto* r = static_cast<Retry*>(data);
          g_object_unref(r->window);
          delete r;
        });
  }

  // Decoration is off only for bsNone. Only bsSizeable and bsSizeToolWin are resizable. The close
  // box depends on biSystemMenu.
  void applyBorder(TForm& f, Peer& p) {
    GtkWindow* w = GTK_WINDOW(p.widget);
    TBorderStyle s = f.BorderStyle();
    gtk_window_set_decorated(w, s != bsNone);
    gtk_window_set_resizable(w, s == bsSizeable || s == bsSizeToolWin);
    GdkWindowTypeHint hint = GDK_WINDOW_TYPE_HINT_NORMAL;
    if (s == bsDialog) hint = GDK_WINDOW_TYPE_HINT_DIALOG;
    else if (s == bsToolWindow || s == bsSizeToolWin) hint = GDK_WINDOW_TYPE_HINT_UTILITY;
    // The hint can only change before the window is mapped.
    if (!gtk_widget_get_mapped(p.widget)) gtk_window_set_type_hint(w, hint);
    gtk_window_set_deletable(w, f.BorderIcons().Contains(biSystemMenu));
  }

  // A fixed-size window takes its size from the container's request of exactly the client size. A
  // resizable one drops the request, so the user can shrink it. The window is resized only in
  // wsNormal, so a maximized or minimized window keeps its state.
  void applyFormSize(TForm& f, Peer& p) {
    GtkWindow* w = GTK_WINDOW(p.widget);
    int cw = std::max(f.ClientWidth(), 1), ch = std::max(f.ClientHeight(), 1);
    bool resizable = f.BorderStyle() == bsSizeable || f.BorderStyle() == bsSizeToolWin;
    // A fixed-size window takes its content's request as its size.
    if (resizable) gtk_widget_set_size_request(p.container, -1, -1);
    else gtk_widget_set_size_request(p.container, cw, ch);
    if (f.WindowState() == wsNormal) gtk_window_resize(w, cw, ch);
  }

  // A modal form belongs to the form Application->DialogOwner names: its
  // transient, so that it lies above that form, and kept above other
  // windows when that form is (a transient of a stay-on-top window would
  // otherwise lie below it). Once no longer modal it belongs to no form.
  static void attachToOwner(TForm& f, Peer& p) {
    // The owner is looked up only while the form is modal. Otherwise the transient parent is
    // cleared, and keep-above follows the form's own StayOnTop.
    GtkWindow* w = GTK_WINDOW(p.widget);
    TForm* owner = f.Modal() ? Application->DialogOwner(&f) : nullptr;
    gtk_window_set_transient_for(w, owner != nullptr ? GTK_WINDOW(owner->NativeWidget()) : nullptr);
    gtk_window_set_keep_above(w, f.StayOnTop() || (owner != nullptr && owner->StayOnTop()));
  }

  // Empty icon data leaves the window's current icon unchanged. The loader owns the pixbuf it
  // returns. The loader is closed on the failure path too before it is released.
  void applyIcon(TForm& f, Peer& p) {
    auto data = f.Icon()->Data();
    if (data.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(p.widget), pb);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Callers insert the peer first, so peers_[&c] finds it. A control whose parent has no peer, or
  // has a peer without a container (a button, say), is left unparented.
  void place(TControl& c) {
    Peer& p = peers_[&c];
    TWinControl* parent = c.Parent();
    auto it = parent ? peers_.find(parent) : peers_.end();
    if (it == peers_.end() || !it->second.container) return;
    gtk_fixed_put(GTK_FIXED(it->second.container), p.widget, c.Left(), c.Top());
    setRect(p.widget, c.Left(), c.Top(), c.Width(), c.Height());
  }

  void applyFont(TControl& c, Peer& p) {
    GtkWidget* target = p.widget;
    // A button's text lives in its child label, and a group box's in its frame's label widget. An
    // entry gets only the font, set on the entry itself, and no colour.
    if (GTK_IS_BUTTON(target)) target = gtk_bin_get_child(GTK_BIN(target));
    if (p.frame) target = gtk_frame_get_label_widget(GTK_FRAME(p.frame));
    if (!target || !GTK_IS_LABEL(target)) {
      if (GTK_IS_ENTRY(p.widget)) {
        PangoFontDescription* d = fontDescription(c.EffectiveFont());
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_font_desc_new(d));
        gtk_entry_set_attributes(GTK_ENTRY(p.widget), attrs);
        pango_attr_list_unref(attrs);
        pango_font_description_free(d);
      }
      return;
    }
    PangoFontDescription* d = fontDescription(c.EffectiveFont());
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(d));
    // A colour given as an attribute wins over the theme's, whose disabled
    // style would then never show: a disabled control's text takes the
    // theme's colour, as the class library greys a disabled control's text
    // whatever its font colour.
    if (c.Enabled()) {
      // Red is taken from the low byte. Multiplying by 257 stretches 0–255 to Pango's 0–65535:
      // 0x80 becomes 32896, and 0xFF becomes 65535.
      std::uint32_t rgb = ColorToRGB(c.EffectiveFont().Color());
      pango_attr_list_insert(attrs, pango_attr_foreground_new(static_cast<guint16>((rgb & 0xFF) * 257),
                                                               static_cast<guint16>(((rgb >> 8) & 0xFF) * 257),
                                                               static_cast<guint16>(((rgb >> 16) & 0xFF) * 257)));
    }
    gtk_label_set_attributes(GTK_LABEL(target), attrs);
    pango_attr_list_unref(attrs);
    pango_font_description_free(d);
  }

  void applyState(TControl& c, Peer& p) {
    if (auto* l = dynamic_cast<TLabel*>(&c)) {
      GtkLabel* gl = GTK_LABEL(p.widget);
      gtk_label_set_line_wrap(gl, l->WordWrap());
      gtk_label_set_line_wrap_mode(gl, PANGO_WRAP_WORD_CHAR);
      // taLeftJustify and any other value give 0, aligning left. Layout works the same way: tlTop
      // aligns top.
      float x = l->Alignment() == taCenter ? 0.5f : l->Alignment() == taRightJustify ? 1.0f : 0.0f;
      float y = l->Layout() == tlCenter ? 0.5f : l->Layout() == tlBottom ? 1.0f : 0.0f;
      gtk_label_set_xalign(gl, x);
      gtk_label_set_yalign(gl, y);
      gtk_label_set_justify(gl, l->Alignment() == taCenter          ? GTK_JUSTIFY_CENTER
                                : l->Alignment() == taRightJustify ? GTK_JUSTIFY_RIGHT
                                                                   : GTK_JUSTIFY_LEFT);
    } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
      GtkEntry* ge = GTK_ENTRY(p.widget);
      gtk_entry_set_visibility(ge, e->PasswordChar() == 0);
      // Going through unsigned char turns characters above 127 into code points 128–255 instead of
      // negative values.
      if (e->PasswordChar()) gtk_entry_set_invisible_char(ge, static_cast<gunichar>(static_cast<unsigned char>(e->PasswordChar())));
      gtk_entry_set_max_length(ge, e->MaxLength());
      gtk_editable_set_editable(GTK_EDITABLE(ge), !e->ReadOnly());
      gtk_entry_set_has_frame(ge, e->BorderStyle() != bsNone);
      gtk_widget_set_can_focus(p.widget, e->TabStop() || true);
    } else if (auto* pb = dynamic_cast<TProgressBar*>(&c)) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p.widget), pb->Fraction());
    } else if (auto* b = dynamic_cast<TButton*>(&c)) {
      gtk_widget_set_can_default(p.widget, b->Default());
    } else {
      // Painted controls drop their cached pixbuf and redraw, so a changed picture is scaled
      // again.
      if (p.pixbuf) {
        g_object_unref(p.pixbuf);
        p.pixbuf = nullptr;
      }
      gtk_widget_queue_draw(p.widget);
    }
    // A tooltip appears only when ShowHint is set and the hint is not empty. Otherwise any earlier
    // tooltip is removed.
    if (c.ShowHint() && !c.Hint().empty()) gtk_widget_set_tooltip_text(p.widget, c.Hint().c_str());
    else gtk_widget_set_tooltip_text(p.widget, nullptr);
  }

  // Only Backspace, and printable ASCII typed without Ctrl or Alt, are offered to FilterKey; every
  // other key goes to GTK untouched. If the filter returns the key unchanged, GTK handles it as
  // usual. Otherwise the event is consumed: 0 or VK_BACK drops it, and any other character is
  // inserted at the cursor instead. For example, 'a' returned as 'A' inserts 'A' and moves the
  // cursor past it.
  static gboolean entryKey(GtkWidget* w, GdkEventKey* e, gpointer d) {
    auto* edit = static_cast<TEdit*>(d);
    guint32 uc = gdk_keyval_to_unicode(e->keyval);
    char key = 0;
    if (e->keyval == GDK_KEY_BackSpace) key = static_cast<char>(VK_BACK);
    else if (uc >= 0x20 && uc < 0x7F && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) key = static_cast<char>(uc);
    else return FALSE;
    char after = contained([edit, key] { return edit->FilterKey(key); });
    if (after == key) return FALSE;
    if (after != 0 && after != static_cast<char>(VK_BACK)) {
      char s[2] = {after, 0};
      int pos = gtk_editable_get_position(GTK_EDITABLE(w));
      gtk_editable_insert_text(GTK_EDITABLE(w), s, 1, &pos);
      gtk_editable_set_position(GTK_EDITABLE(w), pos);
    }
    return TRUE;
  }

  // Controls that are not panels, and panels with no outer bevel, draw nothing here. Raised panels
  // get white top and left edges and grey bottom and right edges; lowered panels swap the two. The
  // 0.5 offsets put the 1-pixel lines on pixel centres. Returning FALSE lets the children draw.
  static gboolean drawPanel(GtkWidget* w, cairo_t* cr, gpointer d) {
    auto* panel = dynamic_cast<TPanel*>(static_cast<TControl*>(d));
    if (!panel || panel->BevelOuter() == bvNone) return FALSE;
    int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
    bool lowered = panel->BevelOuter() == bvLowered;
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, lowered ? 0.5 : 1.0, lowered ? 0.5 : 1.0, lowered ? 0.5 : 1.0);
    cairo_move_to(cr, 0.5, height - 0.5);
    cairo_line_to(cr, 0.5, 0.5);
    cairo_line_to(cr, width - 0.5, 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, lowered ? 1.0 : 0.5, lowered ? 1.0 : 0.5, lowered ? 1.0 : 0.5);
    cairo_move_to(cr, width - 0.5, 0.5);
    cairo_line_to(cr, width - 0.5, height - 0.5);
    cairo_line_to(cr, 0.5, height - 0.5);
    cairo_stroke(cr);
    return FALSE;
  }

  static gboolean drawGraphic(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    auto* c = static_cast<TControl*>(g_object_get_data(G_OBJECT(w), "qorv-control"));
    auto it = backend->peers_.find(c);
    // A widget without the control data, or whose control has already lost its peer, draws
    // nothing.
    if (!c || it == backend->peers_.end()) return FALSE;
    if (auto* img = dynamic_cast<TImage*>(c)) {
      TGraphic* g = img->Picture()->Graphic();
      if (!g || g->Empty()) return FALSE;
      TRect dst = img->DestRect();
      // TPixels rows are packed at 3 bytes per pixel, plus a separate 1-byte-per-pixel alpha plane
      // when the picture has one. Pixbuf rows have their own rowstride, so each row is copied on
      // its own, interleaving RGB and alpha into 4-byte pixels when alpha is present.
      if (!it->second.pixbuf) {
        const TPixels& px = g->pixels();
        // An icon's masked pixels show what lies behind the image, as the
        // class library draws icons.
        const bool alpha = !px.Alpha.empty();
        GdkPixbuf* src = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, px.Width, px.Height);
        int stride = gdk_pixbuf_get_rowstride(src);
        guchar* out = gdk_pixbuf_get_pixels(src);
        const auto width = static_cast<std::size_t>(px.Width);
        for (int y = 0; y < px.Height; ++y) {
          const std::uint8_t* rgb = px.RGB.data() + static_cast<std::size_t>(y) * width * 3;
          guchar* row = out + static_cast<std::ptrdiff_t>(y) * stride;
          if (!alpha) {
            std::copy_n(rgb, width * 3, row);
            continue;
          }
          const std::uint8_t* a = px.Alpha.data() + static_cast<std::size_t>(y) * width;
          for (std::size_t x = 0; x < width; ++x) {
            std::copy_n(rgb + x * 3, 3, row + x * 4);
            row[x * 4 + 3] = a[x];
          }
        }
        // Scaled once to the destination size, at least 1x1, and kept in the peer until a Bounds
        // or State update drops it.
        it->second.pixbuf = gdk_pixbuf_scale_simple(src, std::max(dst.Width(), 1), std::max(dst.Height(), 1),
                                                    GDK_INTERP_BILINEAR);
        g_object_unref(src);
      }
      gdk_cairo_set_source_pixbuf(cr, it->second.pixbuf, dst.Left, dst.Top);
      cairo_paint(cr);
      Mark("picture-painted");
    } else if (auto* bevel = dynamic_cast<TBevel*>(c)) {
      int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
      // Each edge is two parallel lines, one pixel apart. A lowered bevel puts the dark line first
      // and the light one inside it. For bsTopLine, lowered, width 100: a dark line from (0.5,0.5)
      // to (98.5,0.5), then a light one from (1.5,1.5) to (99.5,1.5).
      double dark = 0.63, light = 1.0;
      bool lowered = bevel->Style() == bsLowered;
      auto line = [&](double x1, double y1, double x2, double y2, bool darkFirst) {
        double a = darkFirst ? dark : light, b = darkFirst ? light : dark;
        cairo_set_source_rgb(cr, a, a, a);
        cairo_move_to(cr, x1 + 0.5, y1 + 0.5);
        cairo_line_to(cr, x2 + 0.5, y2 + 0.5);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, b, b, b);
        cairo_move_to(cr, x1 + 1.5, y1 + 1.5);
        cairo_line_to(cr, x2 + 1.5, y2 + 1.5);
        cairo_stroke(cr);
      };
      cairo_set_line_width(cr, 1);
      switch (bevel->Shape()) {
        case bsTopLine: line(0, 0, width - 2, 0, lowered); break;
        case bsBottomLine: line(0, height - 2, width - 2, height - 2, lowered); break;
        case bsLeftLine: line(0, 0, 0, height - 2, lowered); break;
        case bsRightLine: line(width - 2, 0, width - 2, height - 2, lowered); break;
        case bsBox:
        case bsFrame:
          line(0, 0, width - 2, 0, lowered);
          line(0, height - 2, width - 2, height - 2, lowered);
          line(0, 0, 0, height - 2, lowered);
          line(width - 2, 0, width - 2, height - 2, lowered);
          break;
        // A spacer only takes up room; nothing is drawn for it.
        case bsSpacer: break;
      }
    }
    return FALSE;
  }

  // Keyed by control pointer. It holds every control that has a peer, forms included.
  std::map<TControl*, Peer> peers_;
  // Kept for the process's life, as the backend itself.
  PangoContext* measureContext_ = nullptr;
};

}  // namespace

// gtk_init_check is given no command line. It fails when no display can be opened, and then no
// backend is made.
std::unique_ptr<UIBackend> MakeGtkBackend() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace qorv::platform::detail
