// Test driver for the pure parts of the slant module (ray geometry, the
// quadrature rule, the date input): reads one command per line on standard
// input and prints the results with 17 significant digits.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/messages.hpp"
#include "slant/date_input.hpp"
#include "slant/geometry.hpp"
#include "slant/quadrature.hpp"
#include "slant/report.hpp"

using namespace densora;
using namespace densora::slant;

namespace {

// Collects messages instead of printing them, so that a command decides when they appear in its
// output. The text is copied because a string_view does not own its characters.
struct Lines : MessageSink {
  std::vector<std::string> lines;
  void line(std::string_view t) override { lines.emplace_back(t); }
};

// Plays back prepared answers in order. Once they run out, read_line returns false and leaves out
// unchanged, which stands for the end of the input.
struct Answers : LineSource {
  std::vector<std::string> lines;
  std::size_t next = 0;
  bool read_line(std::string& out) override {
    if (next >= lines.size()) return false;
    out = lines[next++];
    return true;
  }
};

// Numbers through strtod, so that nan and inf are read too.
struct Num {
  // A reference, so that a temporary such as Num{g1} in a chain of >> still writes to the caller's
  // variable.
  double& v;
};
// If no token is left, the variable keeps its old value. A token that does not start with a number
// gives 0, since strtod reports no error through its result.
std::istream& operator>>(std::istream& in, Num n) {
  std::string t;
  if (in >> t) n.v = std::strtod(t.c_str(), nullptr);
  return in;
}

// 17 significant digits are enough to read the same double back. The leading blank separates the
// value from what was printed before it.
void put(double v) { std::printf(" %.17g", v); }

void print_lines(const Lines& s) {
  for (const auto& l : s.lines) std::printf("msg:%s\n", l.c_str());
}

const char* kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::value: return "value";
    case ErrorKind::file_not_found: return "file_not_found";
    case ErrorKind::os: return "os";
    case ErrorKind::eof: return "eof";
  }
  // Reached only for a value outside the cases above; the switch has no default.
  return "?";
}

// Integrands of the quadrature cases; `pass` counts from 1.
double integrand(const std::string& kind, double x, int pass) {
  if (kind == "const") return 3.5;
  if (kind == "cubic") return 2 * x * x * x - x + 1;
  if (kind == "recip") return 1 / (x + 0.01);
  if (kind == "zero_first") return pass == 1 ? 0.0 : 1.0;
  if (kind == "nan") return std::nan("");
  // Any other kind, a misspelt one included, ends up at this integrand.
  return 1 / (1 + x * x);
}

}  // namespace

// Each input line is handled on its own: an Error ends that command with an error line and the
// loop goes on. Other exceptions are not caught here and end the program.
int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "quad") {
        // quad KIND g1 g2 eps [nodes]: result, passes, evaluations, and with
        // "nodes" one line of nodes per pass.
        std::string kind, want_nodes;
        double g1, g2, eps;
        in >> kind >> Num{g1} >> Num{g2} >> Num{eps} >> want_nodes;
        int passes = 0;
        long evals = 0;
        std::vector<std::vector<double>> nodes;
        const double r = gauss2_adaptive(g1, g2, eps, [&](const double* x, double* v, std::size_t m) {
          // Raised before the integrand is called, because zero_first must see pass 1 in the first
          // callback.
          ++passes;
          evals += static_cast<long>(m);
          nodes.emplace_back(x, x + m);
          for (std::size_t i = 0; i < m; ++i) v[i] = integrand(kind, x[i], passes);
        });
        std::printf("quad");
        put(r);
        std::printf(" %d %ld\n", passes, evals);
        if (want_nodes == "nodes")
          for (const auto& p : nodes) {
            std::printf("nodes");
            for (double x : p) put(x);
            std::printf("\n");
          }
      } else if (cmd == "naut") {
        double r1, r2, ph1, ph2, l1, l2, ak, pp, php, alamp, zeta, cchi;
        in >> Num{r1} >> Num{r2} >> Num{ph1} >> Num{ph2} >> Num{l1} >> Num{l2} >> Num{ak};
        naut(r1, r2, ph1, ph2, l1, l2, ak, pp, php, alamp, zeta, cchi);
        std::printf("naut");
        for (double v : {pp, php, alamp, zeta, cchi}) put(v);
        std::printf("\n");
      } else if (cmd == "gcirc") {
        double a1, a2, l1, l2, s1, c1, s2, c2, ssig, csig, psi;
        in >> Num{a1} >> Num{a2} >> Num{l1} >> Num{l2};
        gcirc(a1, a2, l1, l2, s1, c1, s2, c2, ssig, csig, psi);
        std::printf("gcirc");
        for (double v : {s1, c1, s2, c2, ssig, csig, psi}) put(v);
        std::printf("\n");
      } else if (cmd == "rays") {
        // Unwritten outputs keep the marker -999.
        double h1, ph1, l1, h2, ph2, l2, re_;
        in >> Num{h1} >> Num{ph1} >> Num{l1} >> Num{h2} >> Num{ph2} >> Num{l2} >> Num{re_};
        double r1 = -999, r2 = -999, zeta = -999, pp = -999, sp = -999, cp = -999,
               s2 = -999, c2 = -999, ssig = -999, csig = -999, along1 = -999;
        Lines out;
        // The collected messages are printed only if the call throws. They go out before the
        // rethrow, so they precede the error line written by the outer handler; a bare throw keeps
        // the original exception type.
        try {
          rays(out, r1, h1, ph1, l1, r2, h2, ph2, l2, zeta, pp, re_, sp, cp, s2, c2,
               ssig, csig, along1);
          std::printf("rays");
          for (double v : {r1, r2, zeta, pp, sp, cp, s2, c2, ssig, csig, along1, l2})
            put(v);
          std::printf("\n");
        } catch (...) {
          print_lines(out);
          throw;
        }
      } else if (cmd == "geogra") {
        double s, pp, re_, s1, c1, ssig, csig, a1, h, alat, along;
        in >> Num{s} >> Num{pp} >> Num{re_} >> Num{s1} >> Num{c1} >> Num{ssig} >> Num{csig} >> Num{a1};
        geogra(s, pp, re_, s1, c1, ssig, csig, a1, h, alat, along);
        std::printf("geogra");
        for (double v : {h, alat, along}) put(v);
        std::printf("\n");
      } else if (cmd == "datin") {
        // datin k iyr mth nday tt flx [| answer line / answer line ...]
        int k, iyr, mth, nday;
        double tt, flx, r12 = -999;
        in >> k >> iyr >> mth >> nday >> Num{tt} >> Num{flx};
        std::string rest;
        // Takes what follows flx. Without a bar the answer list stays empty, and the first request
        // for a line fails.
        std::getline(in, rest);
        Answers ans;
        const auto bar = rest.find('|');
        if (bar != std::string::npos) {
          std::string a = rest.substr(bar + 1);
          std::size_t p = 0;
          for (;;) {
            const auto q = a.find('/', p);
            // Cuts at each slash and keeps blanks and empty pieces: "|1//2" gives "1", "" and "2",
            // and a bar with nothing after it gives one empty answer. For the last piece npos
            // serves as the length, meaning up to the end.
            ans.lines.push_back(a.substr(p, q == std::string::npos ? q : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
          }
        }
        Lines out;
        try {
          dat_t_sa(out, ans, k, iyr, mth, nday, tt, r12, flx);
        } catch (...) {
          print_lines(out);
          throw;
        }
        // Unlike in the rays command, messages are printed on success too, ahead of the result
        // line.
        print_lines(out);
        // The date, tt and flx are printed from the same variables that were passed in, so changes
        // made by the call show up here. r12 starts at -999, which marks it as not written.
        std::printf("datin %d %d %d", iyr, mth, nday);
        for (double v : {tt, r12, flx}) put(v);
        std::printf("\n");
      } else if (cmd == "height") {
        double h;
        int w;
        in >> Num{h} >> w;
        // The brackets make leading blanks and the field width visible in the output.
        std::printf("field[%s]\n", height_field(h, w).c_str());
      } else if (cmd == "content") {
        double v;
        in >> Num{v};
        std::printf("field[%s]\n", content_field(v).c_str());
      } else {
        std::printf("unknown %s\n", cmd.c_str());
      }
    } catch (const Error& e) {
      std::printf("error %s %s\n", kind_name(e.kind()), e.what());
    }
    // Flushing after each command lets a process that drives this one through pipes read the reply
    // before it sends the next line.
    std::fflush(stdout);
  }
}
