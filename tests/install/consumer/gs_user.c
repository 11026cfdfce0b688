/* Uses the graphics library. Run without arguments it only reads the parameter record and
 * fills packets in memory; with an argument it would open the device, which links the
 * kernel calls in. */
#include <ps2gs.h>
#include <stdio.h>

static ps2_gs_dbuff db;

int main(int argc, char **argv) {
    (void)argv;
    if (argc > 1 && ps2_gs_open(-1) < 0) return 1;
    ps2_gs_gparam *gp = ps2_gs_get_gparam();
    ps2_gs_set_center(2048, 2048);
    int next = ps2_gs_set_dbuff(&db, PS2_GS_PSMCT32, 640, 480, PS2_GS_ZGREATER, PS2_GS_PSMZ24, 1);
    printf("centre %d %d, pages after buffers %d, fbp %d\n", gp->center_x, gp->center_y, next,
           (int)db.draw0.frame1.FBP);
    return 0;
}
