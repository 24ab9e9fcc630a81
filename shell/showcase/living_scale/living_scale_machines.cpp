/*
 * Lets the world drive machine nodes with differing signatures through one interface.
 * adapt_machine picks an adapter by the node's runtime type; a per-frame call is then noted in the
 * shared log first and passed to the node second, with clocks narrowed to float or unset ones
 * replaced where that node's adapter does so. Queries go straight through without a log entry, and
 * a call that an adapter does not override ends in the base class's empty default, also unlogged.
 * Adapters hold plain references to node and log, so both must outlive the calls forwarded through
 * them.
 */
#include <cstdio>

#include "shell/showcase/living_scale/living_scale_machine.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/er_exit.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/machines/reticulum.h"

namespace orv::shell {
namespace {

// An unset clock is NaN, whose printed form differs between platforms, so it becomes a dash. Six
// significant digits keep entries short: 0.1234567 is written 0.123457.
std::string spell(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string spell(const Vec3& v) { return "(" + spell(v.x) + ", " + spell(v.y) + ", " + spell(v.z) + ")"; }

// The first clock is always written; the later two are dropped when unset, so (2.5, 1, NaN) gives
// "2.5, 1". The log thus shows what the caller passed, not the default an adapter fills in.
std::string clocks(double a, double b, double c) {
  std::string out = spell(a);
  if (!std::isnan(b)) out += ", " + spell(b);
  if (!std::isnan(c)) out += ", " + spell(c);
  return out;
}

// The record every forwarded call leaves, prefixed by the machine's name;
// the text is only spelled while the log is on, so a flight's frames make
// no strings.
class Forwarder : public LivingScaleMachine {
 public:
  // The name is copied here, so renaming the node later does not change its log entries.
  Forwarder(Node3D& node, MachineCallLog& log) : node_(&node), name_(node.name()), log_(log) {}
  Node3D* node() const override { return node_.get(); }

 protected:
  // Takes a callable because finished text would be built before the enabled check could skip it.
  // The callable runs at once and is not stored, so the adapters' lambdas may capture their
  // arguments by reference.
  template <class Spell>
  void note(const Spell& call) const {
    if (log_.enabled) log_.add(name_ + "." + call());
  }

 private:
  Ref<Node3D> node_;
  std::string name_;
  MachineCallLog& log_;
};

class CanyonMachine final : public Forwarder {
 public:
  CanyonMachine(OrganelleCanyon& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.built(); }
  void animate(double t, double, double) override {
    note([&] { return std::string("animate(" + spell(t) + ")"); });
    m_.animate(static_cast<float>(t));
  }
  void set_er_visible(bool shown) override {
    note([&] { return std::string(std::string("set_er_visible(") + (shown ? "true" : "false") + ")"); });
    m_.set_er_visible(shown);
  }
  std::vector<std::shared_ptr<ShaderMaterial>> calcium_materials() const override { return m_.calcium_materials(); }
  std::vector<Vec3> er_sheet_edge_points() const override { return m_.er_sheet_edge_points(); }
  std::vector<Vec3> golgi_anchors() const override {
    // Kept in a local so that begin and end come from the same object.
    const auto a = m_.golgi_anchors();
    return {a.begin(), a.end()};
  }

 private:
  OrganelleCanyon& m_;
};

class WalkersMachine final : public Forwarder {
 public:
  WalkersMachine(CytoskeletonWalkers& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.is_built(); }
  void animate(double t, double cargo, double) override {
    note([&] { return std::string("animate(" + clocks(t, cargo, kUnset) + ")"); });
    // An unset cargo clock is passed as -1.0 while the log leaves it out: animate(3) is logged as
    // "animate(3)" and reaches the node as (3, -1.0).
    m_.animate(t, std::isnan(cargo) ? -1.0 : cargo);
  }
  void animate_cargo(double thermal) override {
    note([&] { return std::string("animate_cargo(" + spell(thermal) + ")"); });
    m_.animate_cargo(thermal);
  }
  std::vector<std::vector<Vec3>> motor_lane_segments() const override { return m_.motor_lane_segments(); }
  std::vector<std::shared_ptr<ShaderMaterial>> calcium_materials() const override { return m_.calcium_materials(); }

 private:
  CytoskeletonWalkers& m_;
};

class ReplisomeMachine final : public Forwarder {
 public:
  ReplisomeMachine(DnaReplisomeClimax& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  // Either sign of a build counts: a hero, or at least one child node.
  bool built() const override { return m_.hero() != nullptr || m_.child_count() > 0; }
  void animate(double t, double, double) override {
    note([&] { return std::string("animate(" + spell(t) + ")"); });
    m_.animate(t);
  }
  void set_act_v_fade(double a) override {
    note([&] { return std::string("set_act_v_fade(" + spell(a) + ")"); });
    m_.set_act_v_fade(a);
  }
  void set_detail_fade(double a) override {
    note([&] { return std::string("set_detail_fade(" + spell(a) + ")"); });
    m_.set_detail_fade(a);
  }
  void set_hero_frame(double f) override {
    note([&] { return std::string("set_hero_frame(" + spell(f) + ")"); });
    m_.set_hero_frame(f);
  }

 private:
  DnaReplisomeClimax& m_;
};

class ExitSiteMachine final : public Forwarder {
 public:
  ExitSiteMachine(ExitSite& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.built(); }
  void animate(double t, double elapsed, double) override {
    note([&] { return std::string("animate(" + clocks(t, elapsed, kUnset) + ")"); });
    // An unset elapsed time becomes 0.0 here, not the -1.0 the walkers get.
    m_.animate(static_cast<float>(t), static_cast<float>(std::isnan(elapsed) ? 0.0 : elapsed));
  }

 private:
  ExitSite& m_;
};

// Adapts a sheet and, if it has one, its exit site. The sheet takes no clock: animate falls to the
// empty default, so a caller that wants motion has to animate what buds() returns.
class FenestraMachine final : public Forwarder {
 public:
  FenestraMachine(FenestratedER& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {
    // The site is looked up once, so m.buds has to be set before the sheet is adapted. The site's
    // adapter writes to the same log under its own name.
    if (m.buds) site_ = std::make_unique<ExitSiteMachine>(*m.buds, log);
  }
  bool built() const override { return m_.built(); }
  std::shared_ptr<Mesh> close() const override { return m_.close; }
  // Still owned by this adapter, so the pointer dies with it; null for a sheet without a site.
  LivingScaleMachine* buds() override { return site_.get(); }

 private:
  FenestratedER& m_;
  std::unique_ptr<ExitSiteMachine> site_;
};

// Takes none of the per-frame calls, so they do nothing and leave no log entry.
class CytosolMachine final : public Forwarder {
 public:
  CytosolMachine(Cytosol& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.built(); }

 private:
  Cytosol& m_;
};

class RoughMachine final : public Forwarder {
 public:
  RoughMachine(RoughER& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.cisternae() != nullptr; }

 private:
  RoughER& m_;
};

class MitoMachine final : public Forwarder {
 public:
  MitoMachine(MitoAtp& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.is_built(); }
  void animate(double t, double, double) override {
    note([&] { return "animate(" + spell(t) + ")"; });
    m_.animate(t);
  }
  std::vector<CompanionAnchor> companion_anchors() const override { return m_.companion_anchors(); }

 private:
  MitoAtp& m_;
};

class GalleryMachine final : public Forwarder {
 public:
  GalleryMachine(NanomachineGallery& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  // A build that yields no surfaces still counts as not built; the cytoplasm, sanctum and finale
  // adapters use the same test.
  bool built() const override { return !m_.surfaces.empty(); }
  void animate(double t, double pore_open, double bio) override {
    note([&] { return "animate(" + clocks(t, pore_open, bio) + ")"; });
    // The two optional clocks fall back separately: (t, NaN, 4) reaches the node as (t, 0.0, 4).
    m_.animate(t, std::isnan(pore_open) ? 0.0 : pore_open, std::isnan(bio) ? 0.0 : bio);
  }
  std::vector<Vec3> basket_sockets() const override { return m_.basket_sockets; }

 private:
  NanomachineGallery& m_;
};

class CytoplasmMachine final : public Forwarder {
 public:
  CytoplasmMachine(LivingCytoplasmFX& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return !m_.surfaces.empty(); }
  void animate(double t, double eye_z, double) override {
    note([&] { return "animate(" + clocks(t, eye_z, kUnset) + ")"; });
    m_.animate(t, eye_z);
  }

 private:
  LivingCytoplasmFX& m_;
};

class SanctumMachine final : public Forwarder {
 public:
  SanctumMachine(NuclearSanctum& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return !m_.surfaces.empty(); }
  void animate(double t, double, double) override {
    note([&] { return "animate(" + spell(t) + ")"; });
    m_.animate(t);
  }

 private:
  NuclearSanctum& m_;
};

class FinaleMachine final : public Forwarder {
 public:
  FinaleMachine(QuantumOrvaneFinale& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return !m_.surfaces.empty(); }
  void animate(double frame, double authored, double thermal) override {
    note([&] { return "animate(" + clocks(frame, authored, thermal) + ")"; });
    // An unset authored time is derived from the frame at 24 frames a second, so frame 48 gives
    // 2.0. An unset thermal clock goes on as -1.0.
    m_.animate(frame, std::isnan(authored) ? frame / 24.0 : authored, std::isnan(thermal) ? -1.0 : thermal);
  }
  void set_atmosphere(const Color& haze, double clear, double density, double cell_scale, const Vec3& hero_origin,
                      double thermal_fps) override {
    // Only three of the six arguments are recorded; haze, hero_origin and thermal_fps are
    // forwarded but cannot be read back from the log.
    note([&] { return "set_atmosphere(" + spell(clear) + ", " + spell(density) + ", " + spell(cell_scale) + ")"; });
    m_.set_atmosphere(haze, clear, density, cell_scale, hero_origin, thermal_fps);
  }
  // The only adapter here that overrides this; the others answer nullopt, so a caller must check
  // before using the figures.
  std::optional<LoadFigures> submission_budget() const override {
    const auto [triangles, surfaces] = m_.submission_budget();
    return LoadFigures{triangles, surfaces};
  }

 private:
  QuantumOrvaneFinale& m_;
};

class StageMachine final : public Forwarder {
 public:
  StageMachine(DarkfieldOpticalStage& m, MachineCallLog& log) : Forwarder(m, log), m_(m) {}
  bool built() const override { return m_.housing() != nullptr; }
  // The entry is written as animate, the node method it ends in, so searching the log for
  // animate_view finds nothing. A plain animate call on this adapter does nothing.
  void animate_view(double frame, double thermal, const Vec3& eye, double mag) override {
    note([&] {
      return "animate(" + spell(frame) + ", " + spell(thermal) + ", " + spell(eye) + ", " + spell(mag) + ")";
    });
    m_.animate(static_cast<float>(frame), static_cast<float>(thermal), eye, static_cast<float>(mag));
  }

 private:
  DarkfieldOpticalStage& m_;
};

}  // namespace

// Wraps the node in the first type that matches, so a class derived from another listed one would
// have to be tested before its base. ExitSite has no branch, as its adapter comes from the sheet
// that holds it. Call this once the node has its name and exit site, since the constructors read
// both. The caller owns the adapter and must check for null.
std::unique_ptr<LivingScaleMachine> adapt_machine(Node3D& machine, MachineCallLog& log) {
  if (auto* m = dynamic_cast<OrganelleCanyon*>(&machine)) return std::make_unique<CanyonMachine>(*m, log);
  if (auto* m = dynamic_cast<CytoskeletonWalkers*>(&machine)) return std::make_unique<WalkersMachine>(*m, log);
  if (auto* m = dynamic_cast<DnaReplisomeClimax*>(&machine)) return std::make_unique<ReplisomeMachine>(*m, log);
  if (auto* m = dynamic_cast<FenestratedER*>(&machine)) return std::make_unique<FenestraMachine>(*m, log);
  if (auto* m = dynamic_cast<Cytosol*>(&machine)) return std::make_unique<CytosolMachine>(*m, log);
  if (auto* m = dynamic_cast<RoughER*>(&machine)) return std::make_unique<RoughMachine>(*m, log);
  if (auto* m = dynamic_cast<DarkfieldOpticalStage*>(&machine)) return std::make_unique<StageMachine>(*m, log);
  if (auto* m = dynamic_cast<MitoAtp*>(&machine)) return std::make_unique<MitoMachine>(*m, log);
  if (auto* m = dynamic_cast<NanomachineGallery*>(&machine)) return std::make_unique<GalleryMachine>(*m, log);
  if (auto* m = dynamic_cast<LivingCytoplasmFX*>(&machine)) return std::make_unique<CytoplasmMachine>(*m, log);
  if (auto* m = dynamic_cast<NuclearSanctum*>(&machine)) return std::make_unique<SanctumMachine>(*m, log);
  if (auto* m = dynamic_cast<QuantumOrvaneFinale*>(&machine)) return std::make_unique<FinaleMachine>(*m, log);
  return nullptr;
}

}  // namespace orv::shell
