"""The full-chip example from Python: writes it, decodes its profile with the semantic regions and
plots the cycles each tile spends in each region, as a PNG.

    /usr/bin/python3 examples/python/full_chip_profile.py [OUT_DIR] [--tiles N] [--layers N]

OUT_DIR defaults to ./full-chip; --tiles and --layers make the example smaller or larger, as
`quarn example` does (1,472 tiles and 24 layers unless told).

Needs pandas for the table; without matplotlib it prints the table and skips the plot.
"""

import argparse
import pathlib

import quarn

CLOCK_HZ = 1_850_000_000


def main(out_dir, tiles, layers):
    out_dir.mkdir(parents=True, exist_ok=True)
    quarn.example(out_dir, tiles=tiles, layers=layers)
    layout = quarn.read(out_dir / "profile-layout.json")
    regions = quarn.read(out_dir / "regions.json")
    report = quarn.decode_profile(layout, (out_dir / "result.bin").read_bytes(), clock_hz=CLOCK_HZ,
                                  regions=regions)
    samples = report.to_pandas()
    # Cycles per (tile, region): one row per tile that ran, one column per semantic region.
    cycles = samples.pivot_table(index="physical_tile", columns="semantic_region", values="cycles",
                                 aggfunc="sum", fill_value=0, observed=True)
    print(f"{len(samples):,} samples on {len(cycles)} tiles; cycles per region, summed over tiles:")
    print(cycles.sum().sort_values(ascending=False).head(8).to_string())

    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: no plot")
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # Regions stacked in the order the first tile runs them (samples are in step order), coloured
    # along that order.
    order = samples.drop_duplicates("semantic_region")["semantic_region"]
    order = [region for region in order if region in cycles.columns]
    figure, axes = plt.subplots(figsize=(12, 5.5), constrained_layout=True)
    positions = range(len(cycles))
    bottom = [0] * len(cycles)
    colours = plt.get_cmap("viridis")
    for i, region in enumerate(order):
        axes.bar(positions, cycles[region], bottom=bottom, width=1.0, label=region,
                 color=colours(i / max(1, len(order) - 1)), linewidth=0)
        bottom = [b + c for b, c in zip(bottom, cycles[region])]
    axes.set_xlabel("tile (physical id, in the order of the profile)")
    axes.set_ylabel("cycles")
    axes.set_title(f"Cycles per semantic region on each profiled tile ({CLOCK_HZ / 1e9:.2f} GHz)")
    axes.set_xlim(-0.5, len(cycles) - 0.5)
    ticks = list(positions)[:: max(1, len(cycles) // 12)]
    axes.set_xticks(ticks, [str(cycles.index[t]) for t in ticks])
    axes.legend(ncol=2, fontsize="small", loc="upper left", bbox_to_anchor=(1.0, 1.0))
    picture = out_dir / "cycles-per-region.png"
    figure.savefig(picture, dpi=100)
    print(f"wrote {picture}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", nargs="?", default="full-chip", type=pathlib.Path)
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--layers", type=int, default=24)
    arguments = parser.parse_args()
    main(arguments.out_dir, arguments.tiles, arguments.layers)
