/*
 * Turns the edges of a minimum spanning tree into flat cluster labels with a membership strength
 * per point. condense_tree sorts the edges, builds the merge hierarchy from them and walks it from
 * the top, writing a row whenever a point or a large enough part leaves a cluster. select_clusters
 * reads only those rows: it scores the clusters, picks a set of them and labels the points. Both
 * share one numbering, with points below n_points, the root cluster at n_points and later clusters
 * above it, each parent's id smaller than its children's.
 */
#include "core/numerics/clustering/CondensedTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tessaline {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// left and right are node ids: below n a single point, otherwise the result of merge id - n. With
// n = 4, node 5 is merges[1] and the root is node 6.
struct Merge {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    double distance = 0.0;
    std::uint32_t size = 0;
};

// Single-linkage merges: node n + i is made by merge i; node 2n - 2 is the root.
std::vector<Merge> single_linkage(std::vector<MstEdge>& edges, std::size_t n) {
    // Lighter edges must come first, so that a node's height is never below that of its children;
    // the top-down walk relies on this.
    std::sort(edges.begin(), edges.end(), mst_edge_less);
    std::vector<std::uint32_t> parent(2 * n - 1);
    std::iota(parent.begin(), parent.end(), 0U);
    std::vector<std::uint32_t> size(2 * n - 1, 1);
    // Finds the current top node of x, then points every node on the path straight at it so that
    // later lookups are short.
    auto find = [&](std::uint32_t x) {
        std::uint32_t root = x;
        while (parent[root] != root) root = parent[root];
        while (parent[x] != root) {
            const std::uint32_t next = parent[x];
            parent[x] = root;
            x = next;
        }
        return root;
    };
    std::vector<Merge> merges;
    merges.reserve(n - 1);
    auto next = static_cast<std::uint32_t>(n);
    // Expects the n - 1 edges of a spanning tree: each one joins two separate components and uses
    // up one new node id, which exactly fills the arrays.
    for (const auto& edge : edges) {
        const std::uint32_t left = find(edge.a);
        const std::uint32_t right = find(edge.b);
        const std::uint32_t merged_size = size[left] + size[right];
        merges.push_back(Merge{left, right, edge.weight, merged_size});
        parent[left] = next;
        parent[right] = next;
        size[next] = merged_size;
        ++next;
    }
    return merges;
}

}  // namespace

CondensedTree condense_tree(std::vector<MstEdge> edges, std::size_t n_points,
                            std::size_t min_cluster_size) {
    CondensedTree tree;
    tree.n_points = n_points;
    tree.cluster_end = static_cast<std::uint32_t>(n_points + 1);
    if (n_points < 2) return tree;
    const auto n = static_cast<std::uint32_t>(n_points);
    const std::vector<Merge> merges = single_linkage(edges, n_points);
    const std::uint32_t root = 2 * n - 2;
    auto node_size = [&](std::uint32_t node) { return node < n ? 1U : merges[node - n].size; };

    std::vector<std::uint32_t> relabel(2 * n_points - 1, 0);
    relabel[root] = n;
    std::uint32_t next_label = n + 1;
    std::vector<std::uint32_t> stack;
    // Every point below the node gets its own row at the same lambda; how those points merged
    // among themselves no longer matters.
    auto shed_points = [&](std::uint32_t from, std::uint32_t cluster, double lambda) {
        stack.assign(1, from);
        while (!stack.empty()) {
            const std::uint32_t node = stack.back();
            stack.pop_back();
            if (node < n) {
                tree.rows.push_back(CondensedRow{cluster, node, lambda, 1});
            } else {
                stack.push_back(merges[node - n].left);
                stack.push_back(merges[node - n].right);
            }
        }
    };

    // Merges at one height happen together: a node's children are the parts it falls into just
    // below its height, found by looking through children merged at that same height. So a
    // split into several parts at once is one split, whatever order the equal-weight edges
    // came in (equal mutual-reachability weights are common: every edge within a core
    // distance weighs that core distance).
    std::vector<std::uint32_t> parts;
    std::vector<std::uint32_t> pending;
    auto collect_parts = [&](std::uint32_t node) {
        parts.clear();
        const double height = merges[node - n].distance;
        pending.assign({merges[node - n].right, merges[node - n].left});
        while (!pending.empty()) {
            const std::uint32_t child = pending.back();
            pending.pop_back();
            // Exact comparison works because heights are copied unchanged from the edge weights.
            // Three points joined by two edges of weight 2 give the parts 0, 1 and 2, not a pair
            // and a point.
            if (child >= n && merges[child - n].distance == height) {
                pending.push_back(merges[child - n].right);
                pending.push_back(merges[child - n].left);
            } else {
                parts.push_back(child);
            }
        }
    };

    // Top-down in breadth-first order, so clusters are numbered parents before children.
    std::vector<std::uint32_t> queue{root};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t node = queue[head];
        const double distance = merges[node - n].distance;
        // Lambda is inverse distance, so it grows on the way down; points merged at distance 0
        // leave at infinity.
        const double lambda = distance > 0.0 ? 1.0 / distance : INF;
        const std::uint32_t cluster = relabel[node];
        collect_parts(node);
        // Only two or more large parts make a real split. With min_cluster_size 5, parts of 8, 6
        // and 2 start two new clusters and shed 2 points, while parts of 8 and 2 let the old
        // cluster go on with 8.
        const auto big = static_cast<std::size_t>(
            std::count_if(parts.begin(), parts.end(),
                          [&](std::uint32_t part) { return node_size(part) >= min_cluster_size; }));
        for (const std::uint32_t part : parts) {
            if (node_size(part) < min_cluster_size) {
                shed_points(part, cluster, lambda);
            } else if (big >= 2) {
                relabel[part] = next_label++;
                tree.rows.push_back(CondensedRow{cluster, relabel[part], lambda, node_size(part)});
                queue.push_back(part);
            } else {
                relabel[part] = cluster;  // the cluster goes on, having shed the small parts
                queue.push_back(part);
            }
        }
    }
    tree.cluster_end = next_label;
    return tree;
}

ClusterSelection select_clusters(const CondensedTree& tree, double epsilon) {
    ClusterSelection selection;
    const std::size_t n = tree.n_points;
    selection.labels.assign(n, -1);
    selection.probabilities.assign(n, 0.0);
    if (n < 2) return selection;
    const std::size_t root = n;
    const std::size_t n_clusters = tree.cluster_end - root;
    auto at = [root](std::uint32_t cluster) { return static_cast<std::size_t>(cluster) - root; };

    std::vector<double> birth(n_clusters, 0.0);  // lambda at which each cluster appears
    std::vector<std::uint32_t> parent_of(n_clusters, 0);
    std::vector<std::vector<std::uint32_t>> children(n_clusters);
    std::vector<double> death(n_clusters, 0.0);  // largest lambda of any child row
    for (const auto& row : tree.rows) {
        death[at(row.parent)] = std::max(death[at(row.parent)], row.lambda);
        if (row.child < root) continue;
        birth[at(row.child)] = row.lambda;
        parent_of[at(row.child)] = row.parent;
        children[at(row.parent)].push_back(row.child);
    }
    std::vector<double> stability(n_clusters, 0.0);
    for (const auto& row : tree.rows) {
        // A cluster born at 0.5 that loses 3 points at 1.0 and 2 at 2.0 scores 0.5 * 3 + 1.5 * 2 =
        // 4.5. A child cluster's row counts with all its points.
        stability[at(row.parent)] += (row.lambda - birth[at(row.parent)]) * row.child_size;
    }

    // Excess of mass, children before parents (ids are topological), root excluded.
    std::vector<char> selected(n_clusters, 0);
    auto clear_below = [&](std::size_t cluster) {
        std::vector<std::uint32_t> pending = children[cluster];
        while (!pending.empty()) {
            const std::uint32_t c = pending.back();
            pending.pop_back();
            selected[at(c)] = 0;
            pending.insert(pending.end(), children[at(c)].begin(), children[at(c)].end());
        }
    };
    for (std::size_t c = n_clusters; c-- > 1;) {
        double subtree = 0.0;
        for (std::uint32_t child : children[c]) subtree += stability[at(child)];
        // Children scoring 2 and 3 beat a parent scoring 4, which then passes 5 upwards as its own
        // score. On a tie the parent wins and everything selected below it is cleared.
        if (subtree > stability[c]) {
            stability[c] = subtree;
        } else {
            selected[c] = 1;
            clear_below(c);
        }
    }

    if (epsilon > 0.0 && n_clusters > 1) {
        std::vector<char> chosen(n_clusters, 0);
        std::vector<char> processed(n_clusters, 0);
        for (std::size_t leaf = 1; leaf < n_clusters; ++leaf) {
            if (!selected[leaf]) continue;
            // 1 / birth is the distance at which the cluster split from its parent; splits at
            // epsilon or wider stand.
            if (1.0 / birth[leaf] >= epsilon) {
                chosen[leaf] = 1;
                continue;
            }
            if (processed[leaf]) continue;
            // Climb to the nearest ancestor born above epsilon, stopping below the root.
            std::size_t node = leaf;
            while (true) {
                const std::size_t up = at(parent_of[node]);
                // Without an ancestor born above epsilon, the climb ends at the root's direct
                // child, so the root is never chosen.
                if (up == 0) break;
                node = up;
                if (1.0 / birth[node] > epsilon) break;
            }
            chosen[node] = 1;
            std::vector<std::uint32_t> pending = children[node];
            while (!pending.empty()) {
                const std::uint32_t c = pending.back();
                pending.pop_back();
                // Marks everything below the chosen cluster, so that its other narrow descendants
                // don't repeat the climb.
                processed[at(c)] = 1;
                pending.insert(pending.end(), children[at(c)].begin(), children[at(c)].end());
            }
        }
        selected.swap(chosen);
    }

    // Each cluster's label is that of its nearest selected ancestor (or itself); parents come
    // before children, so one pass in id order settles it.
    std::vector<int> cluster_label(n_clusters, -1);
    std::vector<std::uint32_t> owner(n_clusters, 0);
    for (std::size_t c = 1; c < n_clusters; ++c) {
        if (selected[c]) {
            cluster_label[c] = selection.n_clusters++;
            owner[c] = static_cast<std::uint32_t>(c + root);
        } else {
            cluster_label[c] = cluster_label[at(parent_of[c])];
            owner[c] = owner[at(parent_of[c])];
        }
    }
    for (const auto& row : tree.rows) {
        if (row.child >= root) continue;
        const int label = cluster_label[at(row.parent)];
        // Points that left the root or an unselected cluster with no selected ancestor keep label
        // -1 and probability 0.
        if (label < 0) continue;
        selection.labels[row.child] = label;
        // The scale is the largest lambda in the selected cluster's own rows. With a maximum of 2,
        // a point leaving at 1 gets 0.5; one leaving a deeper descendant at 5 is capped to 1.
        const double max_lambda = death[at(owner[at(row.parent)])];
        // Handled apart because 0 / 0 and infinity / infinity would give NaN.
        if (max_lambda == 0.0 || !std::isfinite(row.lambda)) {
            selection.probabilities[row.child] = 1.0;
        } else {
            selection.probabilities[row.child] = std::min(row.lambda, max_lambda) / max_lambda;
        }
    }
    return selection;
}

}  // namespace tessaline
