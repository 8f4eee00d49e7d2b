// The analog prototypes of the sections, stepped on their own by the
// trapezoidal rule: the measure for the retune's carry, which claims that a
// carried section continues as its prototype does from the integrators'
// states the old design held. Everything here is derived apart from the
// carry's closed forms: g and k from the denominator, the readout solved by
// Cramer's rule.
#pragma once

#include <cmath>

namespace sondrel_test {

// Second order: band v1 and low v2, v' = ω·(A0·v + B0·x) with
// A0 = [[−k, −1], [1, 0]] and B0 = (1, 0), read out as y = c1·v1 + c2·v2 + d·x.
// A step solves (I − g·A0)·v⁺ = (I + g·A0)·v + g·B0·(x + x⁺). From a
// denominator (1, −a1, −a2): U = 1 − a1 − a2 = 4g²/D and V = 1 + a1 − a2 = 4/D
// with D = 1 + g·k + g². The transfers to v1 and v2 have the numerators
// (g/D)·(1, 0, −1) and (g²/D)·(1, 2, 1), and x itself the denominator.
struct SecondOrderPrototype {
  double g, k, D;
  double c1, c2, d;
  double v1 = 0.0, v2 = 0.0, x = 0.0;  // the integrators after the last step, and its input

  static SecondOrderPrototype Of(double b0, double b1, double b2, double a1, double a2) {
    SecondOrderPrototype p{};
    const double U = 1.0 - a1 - a2;
    const double V = 1.0 + a1 - a2;
    p.g = std::sqrt(U / V);
    p.D = 4.0 / V;
    p.k = (p.D - 1.0 - p.g * p.g) / p.g;
    // Columns: v1's numerator, v2's numerator, the denominator; Cramer's rule.
    const double m[3][3] = {
        {p.g / p.D, p.g * p.g / p.D, 1.0}, {0.0, 2.0 * p.g * p.g / p.D, -a1}, {-p.g / p.D, p.g * p.g / p.D, -a2}};
    const double b[3] = {b0, b1, b2};
    const auto det = [](const double(&a)[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double whole = det(m);
    double solved[3];
    for (int column = 0; column < 3; ++column) {
      double replaced[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) replaced[r][c] = c == column ? b[r] : m[r][c];
      }
      solved[column] = det(replaced) / whole;
    }
    p.c1 = solved[0];
    p.c2 = solved[1];
    p.d = solved[2];
    return p;
  }

  // The integrators after a step with input next.
  void Next(double next, double& n1, double& n2) const {
    const double r1 = (1.0 - g * k) * v1 - g * v2 + g * (x + next);
    const double r2 = g * v1 + v2;
    n1 = (r1 - g * r2) / D;
    n2 = (g * r1 + (1.0 + g * k) * r2) / D;
  }

  double Step(double input) {
    Next(input, v1, v2);
    x = input;
    return c1 * v1 + c2 * v2 + d * input;
  }

  // The integrators a sample ahead on a zero input: what the carry keeps.
  void Ahead(double& w1, double& w2) const { Next(0.0, w1, w2); }

  // The output a sample ahead, the integrators there being w, the input 0:
  // the start of a zero-input continuation, which Step(0.0) carries on.
  double StartAhead(double w1, double w2) {
    v1 = w1;
    v2 = w2;
    x = 0.0;
    return c1 * v1 + c2 * v2;
  }
};

// First order: one integrator, v' = ω·(x − v), read out as y = c·v + d·x;
// (1 + g)·v⁺ = (1 − g)·v + g·(x + x⁺). From β0 + β1·z⁻¹ over 1 − ρ·z⁻¹:
// g = (1 − ρ)/(1 + ρ); the transfer to v has the numerator G·(1, 1) with
// G = g/(1 + g), and x the denominator (1, −ρ).
struct FirstOrderPrototype {
  double g, c, d;
  double v = 0.0, x = 0.0;

  static FirstOrderPrototype Of(double beta0, double beta1, double rho) {
    FirstOrderPrototype p{};
    p.g = (1.0 - rho) / (1.0 + rho);
    const double G = p.g / (1.0 + p.g);
    // c·G + d = β0, c·G − d·ρ = β1
    p.d = (beta0 - beta1) / (1.0 + rho);
    p.c = (beta0 - p.d) / G;
    return p;
  }

  double Next(double next) const { return ((1.0 - g) * v + g * (x + next)) / (1.0 + g); }

  double Step(double input) {
    v = Next(input);
    x = input;
    return c * v + d * input;
  }

  double Ahead() const { return Next(0.0); }

  double StartAhead(double w) {
    v = w;
    x = 0.0;
    return c * v;
  }
};

}  // namespace sondrel_test
