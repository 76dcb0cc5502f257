#include "core/numerics/ZeroPhaseFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tessaline {

namespace {

// Direct form I state of one biquad: last two inputs and outputs. Chosen over the transposed
// form because its loop-carried chain is a single multiply-add per sample.
struct SectionState {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

// Steady state of the cascade for a constant input u (each section at its DC gain).
void set_steady_state(std::span<const SecondOrderSection> sections, double u,
                      std::vector<SectionState>& state) {
    state.resize(sections.size());
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const SecondOrderSection& c = sections[s];
        const double v = u * (c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2);
        state[s] = {u, u, v, v};
        u = v;
    }
}

// Runs S sections over n samples starting at p with stride step, in place. S is a template
// argument so coefficients and state live in registers.
template <int S>
void run_group(const SecondOrderSection* c, SectionState* st, double* p, std::ptrdiff_t n,
               std::ptrdiff_t step) {
    double b0[S], b1[S], b2[S], a1[S], a2[S], x1[S], x2[S], y1[S], y2[S];
    for (int s = 0; s < S; ++s) {
        b0[s] = c[s].b0;
        b1[s] = c[s].b1;
        b2[s] = c[s].b2;
        a1[s] = c[s].a1;
        a2[s] = c[s].a2;
        x1[s] = st[s].x1;
        x2[s] = st[s].x2;
        y1[s] = st[s].y1;
        y2[s] = st[s].y2;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i, p += step) {
        double x = *p;
        for (int s = 0; s < S; ++s) {
            // Everything but the a1 term is off the recursive chain.
            const double w = b0[s] * x + b1[s] * x1[s] + b2[s] * x2[s] - a2[s] * y2[s];
            const double y = w - a1[s] * y1[s];
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            x = y;
        }
        *p = x;
    }
    for (int s = 0; s < S; ++s) st[s] = {x1[s], x2[s], y1[s], y2[s]};
}

// The whole cascade, in groups of up to four sections per sweep over the data.
void run_cascade(std::span<const SecondOrderSection> sections, std::vector<SectionState>& state,
                 double* p, std::size_t n, std::ptrdiff_t step) {
    if (n == 0) return;
    const auto count = static_cast<std::ptrdiff_t>(n);
    for (std::size_t s = 0; s < sections.size();) {
        const std::size_t group = std::min<std::size_t>(4, sections.size() - s);
        const SecondOrderSection* c = sections.data() + s;
        SectionState* st = state.data() + s;
        switch (group) {
            case 4:
                run_group<4>(c, st, p, count, step);
                break;
            case 3:
                run_group<3>(c, st, p, count, step);
                break;
            case 2:
                run_group<2>(c, st, p, count, step);
                break;
            default:
                run_group<1>(c, st, p, count, step);
                break;
        }
        s += group;
    }
}

// Long passes are split into L tiles filtered side by side in SIMD lanes: 8 where the CPU has
// AVX-512 (one register of eight doubles, in the same latency as four), else 4. Tile l > 0
// starts from a state settled by running the filter over the warm-up samples before it; the
// error of that start decays like |pole|^samples, so a warm-up long enough to take it below
// 1e-25 gives the same result as one serial pass, to rounding. Tile 0 starts from the true
// state.
constexpr std::size_t MAX_LANES = 8;
using Lanes4 = double __attribute__((vector_size(4 * sizeof(double))));
using Lanes8 = double __attribute__((vector_size(8 * sizeof(double))));
template <std::size_t L>
using Lanes = std::conditional_t<L == 8, Lanes8, Lanes4>;
// Four doubles from and to memory of any alignment; memcpy becomes one unaligned vector move,
// where a cast to an under-aligned vector type is honoured by GCC but not by clang.
inline void load_lanes(Lanes4& v, const double* from) {
    std::memcpy(&v, from, sizeof v);
}
inline void store_lanes(double* to, const Lanes4& v) {
    std::memcpy(to, &v, sizeof v);
}

// Largest pole magnitude of the cascade (roots of z^2 + a1 z + a2 per section).
double max_pole_magnitude(std::span<const SecondOrderSection> sections) {
    double m = 0.0;
    for (const auto& c : sections) {
        const double disc = c.a1 * c.a1 - 4.0 * c.a2;
        if (disc < 0.0) {
            m = std::max(m, std::sqrt(c.a2));
        } else {
            const double r = std::sqrt(disc);
            m = std::max({m, std::abs((-c.a1 + r) / 2.0), std::abs((-c.a1 - r) / 2.0)});
        }
    }
    return m;
}

// Warm-up length for a cascade, or 0 when tiling cannot be exact enough (poles too close to the
// unit circle): the decay bound is doubled to cover the polynomial growth of repeated poles.
std::size_t warm_up_length(std::span<const SecondOrderSection> sections) {
    constexpr double SETTLED = 1e-25;
    constexpr std::size_t LONGEST = 20000;
    const double m = max_pole_magnitude(sections);
    if (m <= 0.0) return 64;
    if (!(m < 1.0)) return 0;
    const double decay = 2.0 * std::log(SETTLED) / std::log(m);
    return decay > static_cast<double>(LONGEST) ? 0 : static_cast<std::size_t>(decay) + 64;
}

// Four lanes by four samples: rows become columns.
[[gnu::always_inline]] inline void transpose4(Lanes4* v) {
    const Lanes4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
    const Lanes4 t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
    const Lanes4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
    const Lanes4 t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
    v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four samples of every lane: u[l] holds lane l's four in time order; v[k] gets sample k of
// every lane (eight lanes: two transposed halves joined).
template <std::size_t L>
[[gnu::always_inline]] inline void to_samples(Lanes4 (&u)[L], Lanes<L> (&v)[4]) {
    transpose4(u);
    if constexpr (L == 8) {
        transpose4(u + 4);
        for (std::size_t k = 0; k < 4; ++k)
            v[k] = __builtin_shufflevector(u[k], u[4 + k], 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        for (std::size_t k = 0; k < 4; ++k) v[k] = u[k];
    }
}

template <std::size_t L>
[[gnu::always_inline]] inline void to_lanes(const Lanes<L> (&v)[4], Lanes4 (&u)[L]) {
    if constexpr (L == 8) {
        for (std::size_t k = 0; k < 4; ++k) {
            u[k] = __builtin_shufflevector(v[k], v[k], 0, 1, 2, 3);
            u[4 + k] = __builtin_shufflevector(v[k], v[k], 4, 5, 6, 7);
        }
        transpose4(u + 4);
    } else {
        for (std::size_t k = 0; k < 4; ++k) u[k] = v[k];
    }
    transpose4(u);
}

// One sample of every lane through S sections; z1/z2 hold the S + 1 histories (see below).
template <int S, class V>
[[gnu::always_inline]] inline void lanes_step(V& x, const V* b0, const V* b1, const V* b2,
                                              const V* a1, const V* a2, V* z1, V* z2) {
    for (int s = 0; s < S; ++s) {
        // The serial kernel's operations, in its order.
        const V w = b0[s] * x + b1[s] * z1[s] + b2[s] * z2[s] - a2[s] * z2[s + 1];
        const V y = w - a1[s] * z1[s + 1];
        z2[s] = z1[s];
        z1[s] = x;
        x = y;
    }
    z2[S] = z1[S];
    z1[S] = x;
}

// Inlined into each entry point below, so it is compiled once per instruction set. Step is +1
// (forward) or -1 (backward). Four samples of every lane are loaded as one vector each and
// transposed in registers, since gathering one value per lane costs more than the arithmetic.
// In a cascade the input history of section s is the output history of section s - 1, so
// z[s] holds both: S + 1 pairs of state vectors instead of 2 S, which keeps the coefficients in
// registers.
template <int S, int Step, std::size_t L>
[[gnu::always_inline]] inline void lanes_kernel(const SecondOrderSection* c,
                                                SectionState (*lane_state)[MAX_LANES],
                                                double* const* start, std::ptrdiff_t n) {
    using V = Lanes<L>;
    V b0[S], b1[S], b2[S], a1[S], a2[S], z1[S + 1], z2[S + 1];
    for (int s = 0; s < S; ++s) {
        b0[s] = V{} + c[s].b0;
        b1[s] = V{} + c[s].b1;
        b2[s] = V{} + c[s].b2;
        a1[s] = V{} + c[s].a1;
        a2[s] = V{} + c[s].a2;
        for (std::size_t l = 0; l < L; ++l) {
            if (s == 0) {
                z1[0][l] = lane_state[0][l].x1;
                z2[0][l] = lane_state[0][l].x2;
            }
            z1[s + 1][l] = lane_state[s][l].y1;
            z2[s + 1][l] = lane_state[s][l].y2;
        }
    }
    double* p[L];
    for (std::size_t l = 0; l < L; ++l) p[l] = start[l];
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes4 u[L];
        for (std::size_t l = 0; l < L; ++l) {
            // The four samples in time order.
            if constexpr (Step > 0) {
                load_lanes(u[l], p[l]);
            } else {
                Lanes4 r;
                load_lanes(r, p[l] - 3);
                u[l] = __builtin_shufflevector(r, r, 3, 2, 1, 0);
            }
        }
        V v[4];
        to_samples<L>(u, v);
        for (std::size_t k = 0; k < 4; ++k) lanes_step<S>(v[k], b0, b1, b2, a1, a2, z1, z2);
        to_lanes<L>(v, u);
        for (std::size_t l = 0; l < L; ++l) {
            if constexpr (Step > 0) {
                store_lanes(p[l], u[l]);
            } else {
                store_lanes(p[l] - 3, __builtin_shufflevector(u[l], u[l], 3, 2, 1, 0));
            }
            p[l] += 4 * Step;
        }
    }
    for (; i < n; ++i) {
        V x;
        for (std::size_t l = 0; l < L; ++l) x[l] = *p[l];
        lanes_step<S>(x, b0, b1, b2, a1, a2, z1, z2);
        for (std::size_t l = 0; l < L; ++l) {
            *p[l] = x[l];
            p[l] += Step;
        }
    }
    for (int s = 0; s < S; ++s)
        for (std::size_t l = 0; l < L; ++l)
            lane_state[s][l] = {z1[s][l], z2[s][l], z1[s + 1][l], z2[s + 1][l]};
}

template <int S>
void run_group_lanes(const SecondOrderSection* c, SectionState (*lane_state)[MAX_LANES],
                     double* const* start, std::ptrdiff_t n, std::ptrdiff_t step) {
    if (step > 0)
        lanes_kernel<S, 1, 4>(c, lane_state, start, n);
    else
        lanes_kernel<S, -1, 4>(c, lane_state, start, n);
}

// The same kernel for AVX2 machines (one register holds all four lanes), chosen at run time.
// The compiler may fuse multiply-adds here, so results agree with the baseline kernel to
// rounding; on one machine they never depend on how the data were split.
template <int S>
__attribute__((target("avx2,fma"))) void run_group_lanes_avx2(const SecondOrderSection* c,
                                                              SectionState (*lane_state)[MAX_LANES],
                                                              double* const* start,
                                                              std::ptrdiff_t n,
                                                              std::ptrdiff_t step) {
    if (step > 0)
        lanes_kernel<S, 1, 4>(c, lane_state, start, n);
    else
        lanes_kernel<S, -1, 4>(c, lane_state, start, n);
}

// With AVX-512 one register holds eight lanes, and its 32 registers every coefficient and state.
template <int S>
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void run_group_lanes_avx512(
    const SecondOrderSection* c, SectionState (*lane_state)[MAX_LANES], double* const* start,
    std::ptrdiff_t n, std::ptrdiff_t step) {
    if (step > 0)
        lanes_kernel<S, 1, 8>(c, lane_state, start, n);
    else
        lanes_kernel<S, -1, 8>(c, lane_state, start, n);
}

bool has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return yes;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// The tiles a long pass is split into on this CPU.
std::size_t lane_count() {
    return has_avx512() ? 8 : 4;
}

template <int S>
void run_lanes(const SecondOrderSection* c, SectionState (*lane_state)[MAX_LANES],
               double* const* start, std::ptrdiff_t n, std::ptrdiff_t step) {
    if (has_avx512())
        run_group_lanes_avx512<S>(c, lane_state, start, n, step);
    else if (has_avx2())
        run_group_lanes_avx2<S>(c, lane_state, start, n, step);
    else
        run_group_lanes<S>(c, lane_state, start, n, step);
}

// One pass of a group of up to four sections over n samples from p with stride step, in lanes
// tiles.
void tiled_group(std::span<const SecondOrderSection> group, std::span<SectionState> state,
                 double* p, std::size_t n, std::ptrdiff_t step, std::size_t warm_up,
                 std::size_t lanes) {
    const std::size_t tile = n / lanes;
    const auto at = [&](std::size_t i) { return p + static_cast<std::ptrdiff_t>(i) * step; };
    SectionState lane_state[4][MAX_LANES];
    std::vector<double> settle(warm_up);
    std::vector<SectionState> settled;
    for (std::size_t l = 0; l < lanes; ++l) {
        if (l == 0) {
            for (std::size_t s = 0; s < group.size(); ++s) lane_state[s][0] = state[s];
            continue;
        }
        const std::size_t begin = l * tile - warm_up;
        for (std::size_t k = 0; k < warm_up; ++k) settle[k] = *at(begin + k);
        set_steady_state(group, settle.front(), settled);
        run_cascade(group, settled, settle.data(), warm_up, 1);
        for (std::size_t s = 0; s < group.size(); ++s) lane_state[s][l] = settled[s];
    }
    double* starts[MAX_LANES];
    for (std::size_t l = 0; l < lanes; ++l) starts[l] = at(l * tile);
    const auto count = static_cast<std::ptrdiff_t>(tile);
    switch (group.size()) {
        case 4:
            run_lanes<4>(group.data(), lane_state, starts, count, step);
            break;
        case 3:
            run_lanes<3>(group.data(), lane_state, starts, count, step);
            break;
        case 2:
            run_lanes<2>(group.data(), lane_state, starts, count, step);
            break;
        default:
            run_lanes<1>(group.data(), lane_state, starts, count, step);
            break;
    }
    // The last tile's remainder, then its state is the state after the pass.
    std::vector<SectionState> last(group.size());
    for (std::size_t s = 0; s < group.size(); ++s) last[s] = lane_state[s][lanes - 1];
    run_cascade(group, last, at(lanes * tile), n - lanes * tile, step);
    std::copy(last.begin(), last.end(), state.begin());
}

// A pass over n samples, tiled where it pays and the warm-up is short enough to be exact.
void run_pass(std::span<const SecondOrderSection> sections, std::vector<SectionState>& state,
              double* p, std::size_t n, std::ptrdiff_t step, std::size_t warm_up) {
    const std::size_t lanes = lane_count();
    if (warm_up == 0 || n < 16 * lanes * warm_up) {
        run_cascade(sections, state, p, n, step);
        return;
    }
    for (std::size_t s = 0; s < sections.size(); s += 4) {
        const std::size_t g = std::min<std::size_t>(4, sections.size() - s);
        tiled_group(sections.subspan(s, g), std::span(state).subspan(s, g), p, n, step, warm_up,
                    lanes);
    }
}

// Forward-backward filtering of data as if it were extended by `pad` copies of its last value
// behind (and of its first value in front: from the steady state those copies change nothing,
// so the front extension needs no work and its backward outputs are dropped anyway).
void filtfilt_sos_padded(std::span<const SecondOrderSection> sections, std::span<double> data,
                         std::size_t pad) {
    const std::size_t n = data.size();
    if (n == 0 || sections.empty()) return;
    const std::size_t warm_up = warm_up_length(sections);
    std::vector<SectionState> state;
    std::vector<double> tail(pad, data.back());  // taken before the forward pass overwrites it
    set_steady_state(sections, data.front(), state);
    run_pass(sections, state, data.data(), n, 1, warm_up);
    run_cascade(sections, state, tail.data(), pad, 1);

    set_steady_state(sections, pad > 0 ? tail.back() : data.back(), state);
    if (pad > 0) run_cascade(sections, state, tail.data() + pad - 1, pad, -1);
    run_pass(sections, state, data.data() + n - 1, n, -1, warm_up);
}

// One pass of the transfer-function filter in direct form II transposed; z is the state.
void lfilter_tf(std::span<const double> b, std::span<const double> a, std::vector<double>& z,
                double* p, std::size_t n, std::ptrdiff_t step) {
    const std::size_t order = z.size();
    for (std::size_t i = 0; i < n; ++i, p += step) {
        const double x = *p;
        const double y = b[0] * x + (order > 0 ? z[0] : 0.0);
        for (std::size_t k = 0; k < order; ++k)
            z[k] = b[k + 1] * x - a[k + 1] * y + (k + 1 < order ? z[k + 1] : 0.0);
        *p = y;
    }
}

void steady_state_tf(std::span<const double> b, std::span<const double> a, double u,
                     std::vector<double>& z) {
    double sb = 0.0;
    double sa = 0.0;
    for (double v : b) sb += v;
    for (double v : a) sa += v;
    const double v = u * sb / sa;
    double next = 0.0;
    for (std::size_t k = z.size(); k-- > 0;) {
        z[k] = b[k + 1] * u - a[k + 1] * v + next;
        next = z[k];
    }
}

}  // namespace

void filtfilt_sos(std::span<const SecondOrderSection> sections, std::span<double> data) {
    filtfilt_sos_padded(sections, data, 0);
}

void filtfilt_tf(std::span<const double> b_in, std::span<const double> a_in,
                 std::span<double> data) {
    if (a_in.empty() || b_in.empty() || a_in[0] == 0.0)
        throw std::invalid_argument("filtfilt_tf: a[0] must be non-zero");
    const std::size_t len = std::max(a_in.size(), b_in.size());
    std::vector<double> b(len, 0.0);
    std::vector<double> a(len, 0.0);
    for (std::size_t i = 0; i < b_in.size(); ++i) b[i] = b_in[i] / a_in[0];
    for (std::size_t i = 0; i < a_in.size(); ++i) a[i] = a_in[i] / a_in[0];
    const std::size_t n = data.size();
    if (n == 0) return;
    std::vector<double> z(len - 1, 0.0);
    steady_state_tf(b, a, data.front(), z);
    lfilter_tf(b, a, z, data.data(), n, 1);
    steady_state_tf(b, a, data.back(), z);
    lfilter_tf(b, a, z, data.data() + n - 1, n, -1);
}

Status bessel_lowpass_zero_phase(std::span<double> block, double cutoff_hz, int order,
                                 double samplerate_hz) {
    // Samples added at each end before filtering, so the edges settle outside the block.
    constexpr std::size_t EDGE_EXTENSION = 1000;
    // Digital poles closer to the unit circle than this make the filter unreliable.
    constexpr double MAX_POLE_MAGNITUDE = 0.97;

    const double wn = 2.0 * cutoff_hz / samplerate_hz;
    if (!(wn > 0.0 && wn < 1.0))
        return Status::failure(
            "Digital filter cutoff frequency must be less than half of the "
            "sampling frequency. Data has not been filtered");
    if (order < 1 || order > BESSEL_MAX_ORDER)
        return Status::failure("Filter order must be a whole number from 1 to " +
                               std::to_string(BESSEL_MAX_ORDER) + ". Data has not been filtered");
    const BesselDesign design = design_bessel_lowpass(order, wn);
    if (design.max_pole_magnitude() > MAX_POLE_MAGNITUDE)
        return Status::failure(
            "Digital filter may be unstable. Increase cutoff frequency or "
            "reduce filter order. Data has not been filtered");
    filtfilt_sos_padded(design.sections, block, EDGE_EXTENSION);
    return Status::success();
}

}  // namespace tessaline
