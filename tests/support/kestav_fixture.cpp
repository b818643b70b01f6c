#include "support/kestav_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "core/error_handler.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"
#include "program/startup.h"

namespace kestav::testing {

KestavTest::KestavTest() {
  old_ = std::filesystem::current_path();
  std::random_device rd;
  dir =
      std::filesystem::temp_directory_path() / ("kestav-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
}

KestavTest::~KestavTest() {
  std::filesystem::current_path(old_);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string KestavTest::header(const std::string& model) {
  return "COM1\r\n9600\r\nN\r\n8\r\n1\r\nCS0\r\n" + model + "\r\n";
}

void KestavTest::write_file(const std::string& name, const std::string& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  f << bytes;
}

std::string KestavTest::read_file(const std::string& name) const {
  std::ifstream f(dir / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool KestavTest::exists(const std::string& name) const {
  return std::filesystem::exists(dir / name);
}

void KestavTest::write_config(const std::string& body_lines, const std::string& end_file) {
  write_file("KESTAV.INI", header() + body_lines);
  write_file("KESTAV.END", end_file);
}

int KestavTest::run() {
  try {
    return run_program(app);
  } catch (const sim::SimStall&) {
    return -1;
  }
}

void put_between_lines(App& app, const std::string& start_dir, const std::string& model) {
  Services& svc = app.svc;
  app.config.port_name = "COM1";
  app.config.port_number = 1;
  app.config.line_settings = "COM1:9600,N,8,1,CS0";
  app.config.descriptor = app.config.line_settings + ",RS,DS0,CS0,CD";
  app.config.model = model;
  app.start_dir = start_dir;
  draw_screen_frame(app);
  svc.open_serial(app.config.descriptor);
  svc.screen.set_colors(14, 1);
  app.tnc_cursor = svc.screen.save_cursor();
  install_hooks(app);
  for (int i = 0; i < 12; ++i) svc.bind_fkey(i, [] {});
  fkeys_on(app);
}

void KestavTest::ready() {
  put_between_lines(app, dir.string());
}

}  // namespace kestav::testing
