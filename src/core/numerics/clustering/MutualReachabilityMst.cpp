/*
 * Computes core distances and the minimum spanning tree under mutual reachability, where an edge
 * weighs the largest of its two core distances and its Euclidean length. Core distances come from
 * a nanoflann k-nearest search, after points repeated often enough are settled by sorting. The
 * spanning tree grows in Borůvka rounds over a second k-d tree: nodes are labelled by component,
 * blocks of points search in parallel for each component's least outgoing edge, and the merged
 * winners are joined serially before points are relabelled. Internal work uses tree positions;
 * ties and returned edges use the caller's indices.
 */
#include "core/numerics/clustering/MutualReachabilityMst.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nanoflann.hpp>
#include <numeric>

#include "core/numerics/clustering/ParallelFor.h"

namespace tessaline {

namespace {

// As a candidate weight this means no edge found yet; it loses to every finite weight.
constexpr double INF = std::numeric_limits<double>::infinity();
// Marks a tree node whose points lie in more than one component. Component ids are tree positions
// below the point count, so a real id must never reach this value.
constexpr std::uint32_t NO_COMPONENT = std::numeric_limits<std::uint32_t>::max();
// Points per k-d tree leaf: small enough to prune well in 2-10 dimensions.
constexpr std::size_t LEAF_SIZE = 16;

// Lets nanoflann read the points in place, so the point set must outlive any index built on it.
// Returning false for the bounding box makes nanoflann compute it itself.
struct PointSetAdaptor {
    const PointSet& points;
    std::size_t kdtree_get_point_count() const { return points.n_points; }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const { return points.row(i)[dim]; }
    template <class BBox>
    bool kdtree_get_bbox(BBox&) const {
        return false;
    }
};

using NanoTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointSetAdaptor>,
                                        PointSetAdaptor, -1, std::uint32_t>;

// Covers the half-open range [begin, end) of tree positions; a parent's range is exactly its two
// children's ranges joined.
struct Node {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::int32_t left = -1;  // -1 for a leaf
    std::int32_t right = -1;
    // Smallest core distance inside, a lower bound on the weight of any edge ending in this node.
    double min_core = 0.0;
    std::uint32_t min_original = 0;  // smallest caller index inside, for ties in the edge order
};

// The k-d tree of the Borůvka rounds. Points are copied in tree order so leaves are
// contiguous; `original` maps a tree position back to the caller's index.
class BoruvkaTree {
  public:
    // The order of steps matters: build permutes original_, so coordinates and core distances can
    // be copied into tree order only afterwards, and fill_min_core reads the copied core
    // distances.
    BoruvkaTree(const PointSet& points, const std::vector<double>& core) : d_(points.n_dims) {
        const std::size_t n = points.n_points;
        original_.resize(n);
        std::iota(original_.begin(), original_.end(), 0U);
        // A split happens only above 16 points, so the smallest halves hold 8 (17 gives 8 and 9).
        // That bounds the nodes by about n / 4, which this reservation covers.
        nodes_.reserve(2 * (n / LEAF_SIZE + 1) * 2);
        build(points, 0, static_cast<std::uint32_t>(n));
        coords_.resize(n * d_);
        core_.resize(n);
        for (std::size_t pos = 0; pos < n; ++pos) {
            std::copy_n(points.row(original_[pos]), d_, &coords_[pos * d_]);
            core_[pos] = core[original_[pos]];
        }
        fill_min_core(0);
    }

    std::size_t size() const { return original_.size(); }
    std::uint32_t original(std::size_t pos) const { return original_[pos]; }
    const std::vector<Node>& nodes() const { return nodes_; }
    const double* coords(std::size_t pos) const { return &coords_[pos * d_]; }
    double core(std::size_t pos) const { return core_[pos]; }
    std::size_t dims() const { return d_; }
    const double* lo(std::size_t node) const { return &lo_[node * d_]; }
    const double* hi(std::size_t node) const { return &hi_[node * d_]; }

  private:
    // Appends the node before its children, so the root is node 0. Nodes are addressed by index
    // throughout, because the recursive calls may grow the vectors and invalidate references. The
    // box is the tight bound of the points themselves, not of the splitting planes.
    std::int32_t build(const PointSet& points, std::uint32_t begin, std::uint32_t end) {
        const auto index = static_cast<std::int32_t>(nodes_.size());
        nodes_.push_back(Node{begin, end, -1, -1, 0.0});
        lo_.resize(nodes_.size() * d_, INF);
        hi_.resize(nodes_.size() * d_, -INF);
        for (std::uint32_t p = begin; p < end; ++p) {
            const double* x = points.row(original_[p]);
            for (std::size_t j = 0; j < d_; ++j) {
                lo_[index * d_ + j] = std::min(lo_[index * d_ + j], x[j]);
                hi_[index * d_ + j] = std::max(hi_[index * d_ + j], x[j]);
            }
        }
        nodes_[index].min_original =
            *std::min_element(original_.begin() + begin, original_.begin() + end);
        if (end - begin <= LEAF_SIZE) return index;
        std::size_t split_dim = 0;
        double widest = -1.0;
        for (std::size_t j = 0; j < d_; ++j) {
            const double width = hi_[index * d_ + j] - lo_[index * d_ + j];
            if (width > widest) {
                widest = width;
                split_dim = j;
            }
        }
        // Equal points are still split in halves, so leaves stay small however many repeat.
        const std::uint32_t mid = begin + (end - begin) / 2;
        // Only a partition around mid is needed, not a full sort, and it reorders just this node's
        // slice of original_, leaving ranges built earlier untouched.
        std::nth_element(original_.begin() + begin, original_.begin() + mid,
                         original_.begin() + end, [&](std::uint32_t a, std::uint32_t b) {
                             return points.row(a)[split_dim] < points.row(b)[split_dim];
                         });
        const std::int32_t left = build(points, begin, mid);
        const std::int32_t right = build(points, mid, end);
        nodes_[index].left = left;
        nodes_[index].right = right;
        return index;
    }

    // Works bottom-up: a leaf scans its points and an inner node takes the smaller value of its
    // children.
    double fill_min_core(std::size_t node) {
        Node& nd = nodes_[node];
        double value = INF;
        if (nd.left < 0) {
            for (std::uint32_t p = nd.begin; p < nd.end; ++p) value = std::min(value, core_[p]);
        } else {
            value = std::min(fill_min_core(static_cast<std::size_t>(nd.left)),
                             fill_min_core(static_cast<std::size_t>(nd.right)));
        }
        nodes_[node].min_core = value;
        return value;
    }

    std::size_t d_;
    std::vector<std::uint32_t> original_;
    std::vector<Node> nodes_;
    std::vector<double> lo_;
    std::vector<double> hi_;
    std::vector<double> coords_;
    std::vector<double> core_;
};

class UnionFind {
  public:
    explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
        std::iota(parent_.begin(), parent_.end(), 0U);
    }
    // Halves the path while walking, pointing each visited entry at its grandparent. This writes
    // to parent_, so it must not run concurrently; the search threads read a separate array of
    // component ids instead.
    std::uint32_t find(std::uint32_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    // Returns false when both are already in one set, which tells the caller that the edge would
    // close a cycle.
    bool unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        // The lower-ranked root goes under the higher one, so rank grows only when equals meet and
        // stays at most log2(n), well within 8 bits.
        if (rank_[a] < rank_[b]) std::swap(a, b);
        parent_[b] = a;
        if (rank_[a] == rank_[b]) ++rank_[a];
        return true;
    }

  private:
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint8_t> rank_;
};

// Carries both numberings: a and b decide ties and go into the output, while the positions are
// what the union-find is keyed on.
struct Candidate {
    double weight = INF;
    std::uint32_t a = 0;  // original indices, a < b
    std::uint32_t b = 0;
    std::uint32_t pos_q = 0;  // tree positions of the edge's ends
    std::uint32_t pos_p = 0;
};

// Orders by weight, then by the index pair, so distinct edges never tie: weight 2 with (1, 7)
// comes before weight 2 with (3, 4). Borůvka needs this, since components breaking equal weights
// differently could choose edges that form a cycle.
bool candidate_less(const Candidate& x, const Candidate& y) {
    if (x.weight != y.weight) return x.weight < y.weight;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
}

// One Borůvka round for the tree positions [begin, end): for every component met, the
// least edge (in the strict order) leaving it. `best` is indexed by component id.
class RoundSearch {
  public:
    RoundSearch(const BoruvkaTree& tree, const std::vector<std::uint32_t>& component,
                const std::vector<std::uint32_t>& node_component, std::vector<Candidate>& best)
        : tree_(tree), component_(component), node_component_(node_component), best_(best) {}

    void search_range(std::size_t begin, std::size_t end) {
        std::vector<std::int32_t> stack;
        for (std::size_t q = begin; q < end; ++q)
            search_point(static_cast<std::uint32_t>(q), stack);
    }

  private:
    // Distance from x to the node's box, 0 inside it, so no point of the node is nearer. For a
    // side [2, 5], x = 1 gives a gap of 1 and x = 3 gives 0.
    double box_distance(std::size_t node, const double* x) const {
        const double* lo = tree_.lo(node);
        const double* hi = tree_.hi(node);
        double sum = 0.0;
        for (std::size_t j = 0; j < tree_.dims(); ++j) {
            const double below = lo[j] - x[j];
            const double above = x[j] - hi[j];
            const double gap = std::max({below, above, 0.0});
            sum += gap * gap;
        }
        return std::sqrt(sum);
    }

    // Walks the tree depth first from q. The best candidate belongs to q's whole component within
    // this block, so an edge found from an earlier point already prunes the search for later ones.
    void search_point(std::uint32_t q, std::vector<std::int32_t>& stack) {
        const std::uint32_t comp = component_[q];
        Candidate& best = best_[comp];
        const double core_q = tree_.core(q);
        // Every edge from q weighs at least core(q); equal weights may still win on index.
        if (core_q > best.weight) return;
        const double* x = tree_.coords(q);
        const std::uint32_t original_q = tree_.original(q);
        const auto& nodes = tree_.nodes();
        stack.clear();
        stack.push_back(0);
        while (!stack.empty()) {
            const auto node = static_cast<std::size_t>(stack.back());
            stack.pop_back();
            // The whole subtree is in q's own component and offers no outgoing edge. A mixed node
            // never matches and is opened.
            if (node_component_[node] == comp) continue;
            const Node& nd = nodes[node];
            // Least key any edge from q into this node can have; with equal weights (repeated
            // points, or many edges weighing core(q)) the indices still decide.
            Candidate least;
            least.weight = std::max({core_q, nd.min_core, box_distance(node, x)});
            least.a = std::min(original_q, nd.min_original);
            // With q = 5 and a smallest index of 9 inside, the pair is at least (5, 9). With a
            // smallest index of 2 the other end is not known, so 0 keeps (2, 0) a valid lower
            // bound.
            least.b = original_q < nd.min_original ? nd.min_original : 0;
            if (!candidate_less(least, best)) continue;
            if (nd.left < 0) {
                for (std::uint32_t p = nd.begin; p < nd.end; ++p) {
                    // A leaf can be mixed, so membership is tested again for each point.
                    if (component_[p] == comp) continue;
                    const double* y = tree_.coords(p);
                    double sum = 0.0;
                    for (std::size_t j = 0; j < tree_.dims(); ++j)
                        sum += (x[j] - y[j]) * (x[j] - y[j]);
                    Candidate c;
                    c.weight = std::max({core_q, tree_.core(p), std::sqrt(sum)});
                    if (c.weight > best.weight) continue;
                    const std::uint32_t original_p = tree_.original(p);
                    c.a = std::min(original_q, original_p);
                    c.b = std::max(original_q, original_p);
                    c.pos_q = q;
                    c.pos_p = p;
                    if (candidate_less(c, best)) best = c;
                }
                continue;
            }
            // Nearer child last on the stack, so it is searched first.
            const double dl = box_distance(static_cast<std::size_t>(nd.left), x);
            const double dr = box_distance(static_cast<std::size_t>(nd.right), x);
            if (dl <= dr) {
                stack.push_back(nd.right);
                stack.push_back(nd.left);
            } else {
                stack.push_back(nd.left);
                stack.push_back(nd.right);
            }
        }
    }

    const BoruvkaTree& tree_;
    const std::vector<std::uint32_t>& component_;
    const std::vector<std::uint32_t>& node_component_;
    std::vector<Candidate>& best_;
};

// Labels each node with the one component that holds all its points, or NO_COMPONENT. Two mixed
// children compare equal and pass NO_COMPONENT up, so the parent is mixed as well.
std::uint32_t fill_node_components(const BoruvkaTree& tree, std::size_t node,
                                   const std::vector<std::uint32_t>& component,
                                   std::vector<std::uint32_t>& node_component) {
    const Node& nd = tree.nodes()[node];
    std::uint32_t value = component[nd.begin];
    if (nd.left < 0) {
        for (std::uint32_t p = nd.begin + 1; p < nd.end && value != NO_COMPONENT; ++p) {
            if (component[p] != value) value = NO_COMPONENT;
        }
    } else {
        const auto left = fill_node_components(tree, static_cast<std::size_t>(nd.left), component,
                                               node_component);
        const auto right = fill_node_components(tree, static_cast<std::size_t>(nd.right), component,
                                                node_component);
        value = left == right ? left : NO_COMPONENT;
    }
    node_component[node] = value;
    return value;
}

}  // namespace

// The same order as candidate_less, applied to finished edges, so equal weights are ranked by the
// caller's indices.
bool mst_edge_less(const MstEdge& x, const MstEdge& y) {
    if (x.weight != y.weight) return x.weight < y.weight;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
}

// Returns one value per point in the caller's order. The neighbour count is clamped to 1..n, and a
// clamped value of 1, or an empty set, returns zeros at once.
std::vector<double> core_distances(const PointSet& points, int min_samples, unsigned n_threads) {
    const std::size_t n = points.n_points;
    std::vector<double> core(n, 0.0);
    const std::size_t k =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(min_samples, 1)), n);
    if (k <= 1) return core;  // the nearest neighbour counting itself is the point
    // A point repeated at least k times has core distance 0. Finding those first matters: a
    // k-nearest search among thousands of equal points (integer-valued features) cannot prune.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0U);
    const std::size_t d = points.n_dims;
    auto row_less = [&](std::uint32_t a, std::uint32_t b) {
        return std::lexicographical_compare(points.row(a), points.row(a) + d, points.row(b),
                                            points.row(b) + d);
    };
    // Sorting brings identical rows together, so a run ends at the first row that compares greater
    // than its start.
    std::sort(order.begin(), order.end(), row_less);
    std::vector<std::uint32_t> pending;
    for (std::size_t run = 0; run < n;) {
        std::size_t end = run + 1;
        while (end < n && !row_less(order[run], order[end])) ++end;
        // Longer runs keep the initial 0. With k = 3, a row present three times has itself and two
        // copies as its nearest three, all at distance 0.
        if (end - run < k)
            pending.insert(pending.end(), order.begin() + static_cast<std::ptrdiff_t>(run),
                           order.begin() + static_cast<std::ptrdiff_t>(end));
        run = end;
    }
    if (pending.empty()) return core;
    const PointSetAdaptor adaptor{points};
    NanoTree index(points.n_dims, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(LEAF_SIZE));
    constexpr std::size_t CHUNK = 4096;
    // Rounding up covers the remainder: 10000 pending points make 3 chunks, the last holding 8192
    // to 9999. Each chunk has its own buffers and writes only the entries of its own points, so no
    // lock is needed.
    parallel_for((pending.size() + CHUNK - 1) / CHUNK, n_threads, [&](std::size_t chunk) {
        std::vector<std::uint32_t> indices(k);
        std::vector<double> squared(k);
        const std::size_t end = std::min(pending.size(), (chunk + 1) * CHUNK);
        for (std::size_t p = chunk * CHUNK; p < end; ++p) {
            const std::uint32_t i = pending[p];
            // The query point is in the index, so it counts as its own first neighbour. Distances
            // come back squared and ascending, which makes the last one found the k-th.
            const auto found = index.knnSearch(points.row(i), k, indices.data(), squared.data());
            core[i] = std::sqrt(squared[found - 1]);
        }
    });
    return core;
}

// Expects core in the caller's point order. Gives n - 1 edges for finite input, in the order the
// rounds add them rather than by weight; fewer than two points give none.
std::vector<MstEdge> mutual_reachability_mst(const PointSet& points,
                                             const std::vector<double>& core, unsigned n_threads) {
    const std::size_t n = points.n_points;
    std::vector<MstEdge> edges;
    if (n <= 1) return edges;
    edges.reserve(n - 1);
    const BoruvkaTree tree(points, core);
    UnionFind components(n);  // over tree positions
    // Snapshot of each position's component, constant while the threads search and refreshed only
    // between rounds.
    std::vector<std::uint32_t> component(n);
    std::iota(component.begin(), component.end(), 0U);
    std::vector<std::uint32_t> node_component(tree.nodes().size());

    // One block of positions per thread; each keeps its own per-component best so no locks
    // are needed, and the blocks' answers are merged in the strict edge order afterwards.
    const std::size_t blocks = std::min<std::size_t>(resolve_thread_count(n_threads), n);
    std::vector<std::vector<Candidate>> block_best(blocks);
    while (edges.size() + 1 < n) {
        // Must follow every relabelling, since stale node labels would let the search skip
        // subtrees wrongly.
        fill_node_components(tree, 0, component, node_component);
        parallel_for(blocks, static_cast<unsigned>(blocks), [&](std::size_t block) {
            auto& best = block_best[block];
            best.assign(n, Candidate{});
            RoundSearch search(tree, component, node_component, best);
            // Consecutive blocks share their boundary, so every position is searched once: 10
            // points in 4 blocks split at 0, 2, 5, 7 and 10.
            search.search_range(block * n / blocks, (block + 1) * n / blocks);
        });
        std::vector<Candidate> merged = std::move(block_best[0]);
        for (std::size_t block = 1; block < blocks; ++block) {
            for (std::size_t c = 0; c < n; ++c) {
                if (candidate_less(block_best[block][c], merged[c]))
                    merged[c] = block_best[block][c];
            }
        }
        std::size_t added = 0;
        for (std::size_t c = 0; c < n; ++c) {
            const Candidate& cand = merged[c];
            // Ids are union-find roots, so an id absorbed in an earlier round has no points left
            // and its slot stays empty.
            if (cand.weight == INF) continue;
            // Two components often pick the same edge from opposite ends; the second unite then
            // returns false and the edge is recorded once.
            if (components.unite(cand.pos_q, cand.pos_p)) {
                edges.push_back(MstEdge{cand.a, cand.b, cand.weight});
                ++added;
            }
        }
        // Hands the buffer back so the next round can reuse its memory.
        block_best[0] = std::move(merged);
        if (added == 0) break;  // cannot happen for finite input; guards an endless loop
        // Relabelling waits until all of the round's edges are joined, so each position gets its
        // final root for the next search.
        for (std::size_t pos = 0; pos < n; ++pos) {
            component[pos] = components.find(static_cast<std::uint32_t>(pos));
        }
    }
    return edges;
}

}  // namespace tessaline
