# Alpine example: a synthetic 24 km2 valley with three subbasins, daily steps.
# Run it from this directory:  mpirun -np 3 velmo alpine.ctl
# docs/control-file.md (top folder) explains every line of every section.
$set $out = output/
$set $in = ./
$set $startyear = 2001
$set $endday = 31
$set $endmonth = 12
$set $endyear = 2003

[output_interval]
365     # progress report every 365 steps
0       # no warnings about stations outside the search radius
1       # routed discharge in m3/s
1440    # minutes from the hour of a record to the end of its step: a day's record is dated at its start
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = $out

[output_list]
0

[coordinates]
47.0    # latitude
10.5    # longitude
15      # reference meridian
0       # time shift of data time to local time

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
15
$in//zones.asc zonegrid_soilmodel fillcode = 0   # subbasins of the soil model
$in//landuse.asc landuse fillcode = 0
$in//soil.asc soil_types fillcode = 0
$in//flow_times.asc flow_times fillcode = 0
none.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.005   # [m]
$in//river_links.asc river_links fillcode = 0   # subbasin code of the stream in a stream cell
$in//river_depth.asc river_depth fillcode = 0   # [m] depth of the stream bed below the ground
$in//river_width.asc river_width fillcode = 0   # [m]
none.asc kolmation fillcode = 0 readcode = 0 defaultValue = 1e-5   # [s-1] leakage coefficient of the stream bed
none.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 2.3   # [m] the soil profile's depth replaces it
none.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 2e-5   # [m s-1]
none.asc gw_k_y_1 fillcode = 0 readcode = 0 defaultValue = 2e-5   # [m s-1]
none.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.1   # [-] the soil sets it every step
none.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999   # no fixed heads
none.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999   # no fixed inflows

[variable_grids]
1
albedo.asc albedo 0 0.2   # file, grid name, fill code, start value: the land-use table sets it every day
0       # write code: not written
0       # Readgrid 0: not read

[model_time]
0       # start hour
1       # start day
1       # start month
$startyear  # start year
0       # end hour
$endday  # end day
$endmonth  # end month
$endyear    # end year

[region_transition_distance]
1000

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
0       # no irrigation
1440

[lake_model]
0

[temperature]
12      # method: nearest station (Thiessen) plus an elevation lapse rate
$in//temperature.dat
-0.006  # lapse rate [degC m-1]
temperature.asc         # result grid
0       # write code: not written
1.0     # scaling factor
temperature.sta 2001    # statistics file and code: every subbasin, every step
100     # nodata: station values outside -100..100 are missing
2       # IDW weight (not used by method 12)
0.5     # IDW fraction (not used)
20000   # maximum distance [m]
0       # anisotropy slope [deg]
1       # anisotropy ratio b/a
-60     # lower limit of results
-60     # replacement below
60      # upper limit of results
60      # replacement above
0       # no scenarios

[precipitation]
1       # method: inverse distance weighting
$in//precipitation.dat
none    # regression file (not used by method 1)
precipitation.asc       # result grid
0       # write code
1.0     # scaling factor
precipitation.sta 2001  # statistics file and code (station values after the correction)
1000    # nodata
2       # IDW weight (power)
0.5     # IDW fraction (not used)
20000   # maximum distance [m]
0       # anisotropy slope [deg]
1       # anisotropy ratio b/a
0       # lower limit of results
0       # replacement below
500     # upper limit of results
500     # replacement above
0       # no scenarios

[precipitation_correction]
1       # do_it: correct the station values before they are interpolated
0.5     # threshold temperature [degC]: rain above, snow below
1.05    # rain constant
0       # rain slope per m/s of wind
1.20    # snow constant
0       # snow slope per m/s of wind

[RegionalSuperposition]
0       # flow control: inactive
1440    # time interval [min]

[radiation_correction]
1       # flow control: active, the factor goes to evapotranspiration and snow
1440    # time interval [min]
2       # method: slope, aspect and shading; modified temperature
corr_temperature.asc    # name of the modified temperature grid
0       # its write code
1.0     # scaling factor of the temperature modification
radiation_correction.asc # name of the correction factor grid
0       # its write code
shadow.asc              # name of the shading grid
0       # its write code
1       # compute every step
12      # splittings of a step for the sun's position

[evapotranspiration]
1       # flow control: active
1440    # time interval [min]
2       # method: Hamon
1.10 1.10 1.05 1.00 1.00 1.00 1.00 1.00 1.00 1.05 1.10 1.10   # PEC, Jan..Dec
0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20 0.20   # fh (Haude only)
0.5     # fk coastal factor (Wendling only)
etp.asc         # potential transpiration grid
20      # write code: yearly sums
etp.sta 2001
etr.asc         # real transpiration grid
20      # write code: yearly sums
etr.sta 2001
evap_pot.asc    # potential soil evaporation grid
0
evap_pot.sta 2001
evap_real.asc   # real soil evaporation grid
20
evap_real.sta 2001
snow_evap.asc   # snow evaporation grid
20
snow_evap.sta 2001
eip.asc         # potential interception evaporation grid
0
eip.sta 2001
radiation.sta 0 # corrected radiation: no statistics
0.23 0.0 0.77 0.0       # radiation coefficients a0..a3
0.072 -0.808 1.749 -0.239  # sunshine duration coefficients CS0..CS3
0.7 0.1         # transmissivity mean and amplitude
1000            # amplitude height scale [m]
7 8 9 10 10 10 10 10 9 8 7 7   # daily temperature amplitude, Jan..Dec [K]
0.6 0.0         # day share of the amplitude, annual variability

[snow_model]
1       # flow control: active
1440    # time interval [min]
1       # method: degree-day
2.0     # transzone [K]
0.5     # T0R: rain/snow threshold [degC]
0.0     # T0: melt threshold [degC]
0.1     # CWH: liquid water holding capacity [-]
0.05    # CRFR: refreezing coefficient
3.0     # C0: degree-day factor [mm degC-1 d-1]
0.0     # C1 (temperature-wind methods only)
0.0     # C2 (temperature-wind methods only)
0.01    # z0 of snow [m]
1.0     # RMFMIN
2.0     # RMFMAX
0.4     # ALBsnow_min
0.9     # ALBsnow_max
rain.asc        # rain grid
0
rain.sta 2001
snow.asc        # snow grid
0
snow.sta 2001
snowdays.asc    # days with snow
0
snowdays.sta 0
snowage.asc     # snow age
0
snowage.sta 0
albedo_snow.sta 0
snow_outflow.asc        # outflow of the snow cover
0
snow_outflow.sta 2001
snow_melt.asc           # melt alone
0
snow_melt.sta 0
snow_solid.asc          # solid snow storage
0
snow_liquid.asc         # liquid snow storage
0
snow_storage.sta 2001   # total snow storage
snow_total.asc          # total snow storage grid
7       # write code: at the end of every year
0       # readgrid: start without snow

[interception_model]
1       # flow control: active
1440    # time interval [min]
1       # method
interception_outflow.asc
0
interception_outflow.sta 2001
interception_evap.asc   # potential interception evaporation grid
20
interception_evap.sta 2001
interception_storage.asc
0
interception_storage.sta 2001
0.2     # maximum water layer on the leaves [mm]
0       # readgrid: start empty

[SiltingUpModel]
0
1440

[unsatzon_model]
1       # flow control: active
1440    # time interval [min]
2       # method: finite differences, fixed step
1       # surface water interaction: groundwater seeps into the streams
1       # ponding up to max_ponding_storage
0       # no tile drainage
0       # no clay layer
1e-8    # k_sat of a clay layer (not used)
1.5     # ini_gw_level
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
gwex.sta 2001       # seepage of the groundwater into the streams
macropores.sta 0
infiltration.sta 2001
sb05.asc
0
soil_water.asc          # absolute soil water [mm]
7       # write code: at the end of every year
root.asc
0
theta.stack
0
hh.stack
0
hgeo.stack
0
qdown.stack
0
gw_depth.asc
0
gw_theta.asc
0
gw_recharge.asc
20      # yearly sums
gw_level.asc
0
qdrain.asc
0
saturation.asc
0
infiltration_excess.asc
0
qd.asc
0
qi.asc
0
baseflow.asc
0
gwin.asc
0
gwex.asc
0
ponding.asc
0
uprise.asc
0
percolation.asc
0
macropores.asc
0
irrigation.asc
0
0 0     # no control cell
qbottom.txt
theta.txt
hhyd.txt
otherdata.txt
etrdetail.txt
interflow.txt
1 2 3   # subbasin codes, then per subbasin:
12 12 8         # kelsqd: direct runoff storage [h]
60 60 48        # kelsqi: interflow storage [h]
1.0 1.0 1.2     # drainage density
0.8 0.8 1.0     # kelsqlat (not used: the groundwater module gives the base flow)
4.0 4.0 4.0     # Q0 (not used: the groundwater module gives the base flow)
0.0 0.0 0.0     # SnowRunoff_fraction
0       # readgrid: initial soil state from the ini_gw_level
storage.ste     # storage content file

[SurfaceRoutingModel]
0
1440

[groundwater_flow]
1       # flow control: active
1440    # time interval [min]
1       # method: over-relaxation (red-black sweeps: the same heads on any number of processes)
100     # maxiter
0.0001  # maxerror_allowed [m]
1.0     # alpha: fully implicit
1.5     # sor-parameter: fixed relaxation factor
0       # grid read parameter: heads from the soil's groundwater table
1       # number of layers: the saturated part of the soil columns
0 0     # no control point
gw_control_point.txt    # control point file (not written without a control point)
0       # pond flag: ponded water is no groundwater head
gw_head_1.asc   # hydraulic heads of layer 1
0       # write code
gw_flow_x_1.asc # specific discharge to the east
0
gw_flow_y_1.asc # specific discharge to the south
0
gw_balance_1.asc        # balance residual
0

[routing_model]
1       # flow control: active
1440    # time interval [min]
1 3000 100 4    # channel tables from 1 to 3000 l s-1 km-2 in 100 steps; 4 sub-steps per step
qstat.sta 2001  # routed discharge statistics
$in//observed.dat       # observed discharge at the outlet
1       # column descriptors:
3 1     # subbasin 3 (the outlet) is column 1 of the observed file
0       # steps before the efficiency sums start
TG 1 (A= 9.65, f= 1)
TG 2 (A= 9.22, f= 1)
TG 3 (A= 5.19, f= 1)
 OL 1 (km= 2, kf= 4, bm= 4, bf= 30, hm= 1.0, kstm= 30, kstf= 15, I= 0.02, L= 4000, A= 9.65)
 OL 2 (km= 2, kf= 4, bm= 4, bf= 30, hm= 1.0, kstm= 30, kstf= 15, I= 0.02, L= 4000, A= 9.22)
end of the routing descriptions

[special_output]
0
1440
