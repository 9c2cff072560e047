# A small basin for the division sweep: two subbasins, holes in the zone
# grid, rows where the basin is interrupted, and an elevation model, land
# use and soil over the whole rectangle (also outside the zone grid; a few
# cells beside the basin have no elevation). Every main module is on; the
# key grids are written every step, the others at the end of the run.
$set $out = output/
$set $in = ./

[output_interval]
4       # progress report
0       # no warnings about stations outside the search radius
1       # routed discharge in m3/s
1440    # a day's record is dated at its start
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out

[output_list]
0

[coordinates]
47.0    # latitude
10.5    # longitude
15      # reference meridian
0       # time shift

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[zone_grid]
$in//zones.asc

[elevation_model]
$in//dem.asc

[standard_grids]
21
$in//zones.asc zonegrid_soilmodel fillcode = 0
$in//zones.asc regression_regions fillcode = 0
$in//landuse.asc landuse fillcode = 0
$in//soil.asc soil_types fillcode = 0
$in//flow_times.asc flow_times fillcode = 0
none.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.005
$in//river_links.asc river_links fillcode = 0
$in//river_depth.asc river_depth fillcode = 0
$in//river_width.asc river_width fillcode = 0
none.asc kolmation fillcode = 0 readcode = 0 defaultValue = 1e-5
none.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 2.3
none.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 2e-5
none.asc gw_k_y_1 fillcode = 0 readcode = 0 defaultValue = 2e-5
none.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.1
none.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999
none.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999
none.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0
none.asc slidefraction1 fillcode = 0 readcode = 0 defaultValue = 0.1
none.asc slidefraction2 fillcode = 0 readcode = 0 defaultValue = 0.2
none.asc slidefraction3 fillcode = 0 readcode = 0 defaultValue = 0.3
none.asc slidefraction4 fillcode = 0 readcode = 0 defaultValue = 0.4

[variable_grids]
1
albedo.asc albedo 0 0.2
0
0

[model_time]
0       # start hour
1       # start day
1       # start month
2001    # start year
0       # end hour
4       # end day
1       # end month
2001    # end year

[region_transition_distance]
250

[soil_surface_groundwater_substeps]
1

[ExternalCoupling]
0

[SpinUp]
0

[substance_transport]
0

[landuse_table]
3
1 alpine_grassland method VariableDayCount {
  JulDays = 1 135 180 280 366;
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
  Albedo = 0.25 0.20 0.18 0.20 0.25;
  rsc = 80 70 60 70 80;
  LAI = 0.5 1.0 2.5 1.5 0.5;
  Z0 = 0.02 0.03 0.05 0.04 0.02;
  VCF = 0.6 0.7 0.9 0.8 0.6;
  RootDepth = 0.2 0.25 0.3 0.3 0.2;
  AltDep = 0 0 0 0 0;
}
2 coniferous_forest method VariableDayCount {
  JulDays = 1 135 180 280 366;
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
  Albedo = 0.12 0.12 0.12 0.12 0.12;
  rsc = 90 80 80 80 90;
  LAI = 8 9 10 9 8;
  Z0 = 1.5 1.5 1.5 1.5 1.5;
  VCF = 0.9 0.9 0.9 0.9 0.9;
  RootDepth = 0.8 0.8 0.8 0.8 0.8;
  AltDep = 0 0 0 0 0;
}
3 pasture method VariableDayCount {
  JulDays = 1 120 170 270 366;
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
  Albedo = 0.22 0.20 0.18 0.20 0.22;
  rsc = 70 60 55 60 70;
  LAI = 1.0 2.0 4.0 2.5 1.0;
  Z0 = 0.02 0.05 0.1 0.05 0.02;
  VCF = 0.7 0.8 0.95 0.9 0.7;
  RootDepth = 0.3 0.4 0.5 0.4 0.3;
  AltDep = 0 0 0 0 0;
}

[multilayer_landuse]
3
1 alpine_grassland { Landuse_Layers = 1; k_extinct = 0.3; LAI_scale = 10; }
2 coniferous_forest { Landuse_Layers = 2; k_extinct = 0.3; LAI_scale = 10; }
3 pasture { Landuse_Layers = 3; k_extinct = 0.3; LAI_scale = 10; }

[soil_table]
2
1 loamy_valley_soil method MultipleHorizons {
  layers = 3 4 3;
  thickness = 0.1 0.2 0.4;
  ksat = 8e-6 4e-6 1.5e-6;
  theta_sat = 0.45 0.42 0.38;
  theta_res = 0.06 0.06 0.05;
  alpha = 2.5 2.0 1.5;
  Par_n = 1.45 1.40 1.35;
  k_recession = 1.0;
}
2 stony_mountain_soil method MultipleHorizons {
  layers = 3 4 3;
  thickness = 0.1 0.15 0.3;
  ksat = 3e-5 1.5e-5 5e-6;
  theta_sat = 0.40 0.36 0.30;
  theta_res = 0.04 0.04 0.03;
  alpha = 4.0 3.5 3.0;
  Par_n = 1.60 1.55 1.50;
  k_recession = 1.0;
}

[irrigation]
0
1440

[lake_model]
0

[temperature]
12      # Thiessen with a lapse rate
$in//temperature.dat
-0.006
temperature.asc
2
1.0
temperature.sta 2001
100
2
0.5
20000
0
1
-60
-60
60
60
0

[precipitation]
1       # inverse distance weighting
$in//precipitation.dat
none
precipitation.asc
2
1.0
precipitation.sta 2001
1000
2
0.5
20000
0
1
0
0
500
500
0

[precipitation_correction]
1
0.5
1.05
0
1.20
0

[RegionalSuperposition]
1
1440
NumberOfEntities = 1;
warm {
 entityinputgrid = temperature; regions = 1 2; weights = 0.75 0.5;
 entityinputgrid = regression_regions; regions = 1, 2; weights = 0.25, 0.5;
 outputgrid = warm.asc; writecode = 2; outputtable = warm.sta; statcode = 2001;
}

[radiation_correction]
1
1440
2       # slope, aspect and shading; modified temperature
corr_temperature.asc
3
1.0
radiation_correction.asc
2
shadow.asc
2
1
3

[evapotranspiration]
1
1440
2       # Hamon
1.10 1.10 1.05 1.00 1.00 1.00 1.00 1.00 1.00 1.05 1.10 1.10
0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20 0.20
0.5
etp.asc
3
etp.sta 2001
etr.asc
3
etr.sta 2001
evap_pot.asc
0
evap_pot.sta 2001
evap_real.asc
3
evap_real.sta 2001
snow_evap.asc
3
snow_evap.sta 2001
eip.asc
0
eip.sta 2001
radiation.sta 0
0.23 0.0 0.77 0.0
0.072 -0.808 1.749 -0.239
0.7 0.1
1000
7 8 9 10 10 10 10 10 9 8 7 7
0.6 0.0

[snow_model]
1
1440
8       # degree-day with slides
2.0     # transzone
0.5     # T0R
0.0     # T0
0.1     # CWH
0.05    # CRFR
3.0     # C0
0.0     # C1
0.0     # C2
0.01    # z0
1.0     # RMFMIN
2.0     # RMFMAX
0.4     # ALBsnow_min
0.9     # ALBsnow_max
rain.asc
0
rain.sta 2001
snow.asc
3
snow.sta 2001
snowdays.asc
0
snowdays.sta 0
snowage.asc
0
snowage.sta 0
albedo_snow.sta 0
snow_outflow.asc
3
snow_outflow.sta 2001
snow_melt.asc
0
snow_melt.sta 0
snow_solid.asc
0
snow_liquid.asc
0
snow_storage.sta 2001
snow_total.asc
2
0       # readgrid
snowtemp.asc
0
snowtemp.sta 0
surftemp.asc
0
surftemp.sta 0
input_mass.asc
3
input_mass.sta 2001
mobile_mass.asc
3
mobile_mass.sta 2001
deposition.asc
2
deposition.sta 2001
55      # maximum slope for deposition
1       # maximum deposition factor
10      # minimum slope for slides
0.05    # slide mass fraction
1       # LWINcorr
1       # LWOUTcorr
1.0     # EnBalScaling

[interception_model]
1
1440
1
interception_outflow.asc
3
interception_outflow.sta 2001
interception_evap.asc
0
interception_evap.sta 2001
interception_storage.asc
2
interception_storage.sta 2001
0.2
0

[SiltingUpModel]
1
1440
1       # method
sdisp.sta 2001
qdsu.sta 2001
sdisp.asc
3
pause.asc
0
ekin.asc
3
tsbb.asc
0
qdsu.asc
2
1 2
2.0 2.0
0

[unsatzon_model]
1
1440
2       # finite differences, fixed step
1       # groundwater seeps into the streams
1       # ponding
0
0
1e-8
1.5
qdrain.sta 0
gw_depth.sta 2001
gw_recharge.sta 2001
soil_moisture_root.sta 2001
soil_water.sta 2001
root.sta 0
infiltration_excess.sta 2001
ponding.sta 2001
qd.sta 2001
qi.sta 2001
qb.sta 2001
qg.sta 2001
gwin.sta 0
gwex.sta 2001
macropores.sta 0
infiltration.sta 2001
sb05.asc
3
soil_water.asc
2
root.asc
0
theta.stack
3
hh.stack
3
hgeo.stack
0
qdown.stack
3
gw_depth.asc
3
gw_theta.asc
0
gw_recharge.asc
3
gw_level.asc
3
qdrain.asc
0
saturation.asc
0
infiltration_excess.asc
3
qd.asc
2
qi.asc
3
baseflow.asc
2
gwin.asc
0
gwex.asc
3
ponding.asc
3
uprise.asc
0
percolation.asc
3
macropores.asc
0
irrigation.asc
0
0 0
qbottom.txt
theta.txt
hhyd.txt
otherdata.txt
etrdetail.txt
interflow.txt
1 2
12 8
60 48
1.0 1.2
0.8 1.0
4.0 4.0
0.0 0.0
0
storage.ste

[SurfaceRoutingModel]
1
1440
1       # flow-path method: terrain, with the plan curvature
qdsr.sta 2001
qisr.sta 2001
qbsr.sta 2001
qgsr.sta 2001
velo.stack
3
flux.stack
3
1e-6
20
1e-9
100
60
1440
0.001
1
0
surface_storage.sta 2001

[groundwater_flow]
1
1440
1       # over-relaxation
100
0.0001
1.0
1.5
0
1
0 0
gw_control_point.txt
0
gw_head_1.asc
2
gw_flow_x_1.asc
3
gw_flow_y_1.asc
3
gw_balance_1.asc
3

[routing_model]
1
1440
1 3000 100 4
qstat.sta 2001
none.dat
0
0
TG 1 (A= 0.25, f= 1)
TG 2 (A= 0.41, f= 1)
 OL 1 (km= 2, kf= 4, bm= 4, bf= 30, hm= 1.0, kstm= 30, kstf= 15, I= 0.02, L= 600, A= 0.25)
end of the routing descriptions

[special_output]
1
1440
numfiles = 1;
{
header = points;
filename = points.txt;
entity {
ID = [elevation_model]; Symbol = Z;
Xcoords = 640650, 640850;
Ycoords = 210450, 210350;
}
entity {
ID = slope_angle; Symbol = S;
Xcoords = 640850, 640550;
Ycoords = 210350, 210650;
}
}
